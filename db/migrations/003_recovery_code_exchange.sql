-- A recovery link opened by a client that started a PKCE flow hands it a one-time code, which
-- the client exchanges for a session with the verifier it kept.

alter table auth.recovery_tokens add column if not exists code_challenge text;
alter table auth.recovery_tokens add column if not exists code_challenge_method text;

create table if not exists auth.flow_codes (
  code_hash text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  code_challenge text not null,
  code_challenge_method text not null check (code_challenge_method in ('s256', 'plain')),
  expires_at timestamptz not null,
  used_at timestamptz
);

grant select, insert, update, delete on auth.flow_codes to morv_service;
