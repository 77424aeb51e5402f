-- A sign-up awaiting confirmation is a claim of its own: the password and metadata it sent and
-- the link mailed for it. No account exists until one claim's link is opened; that makes the
-- account from that claim alone and ends every other claim of the address. A claim holds no
-- username. Reset links of an account stand side by side until one is used. Every statement
-- can run again.

create table if not exists auth.signup_claims (
  id uuid primary key default gen_random_uuid(),
  email text not null check (email = lower(email)),
  password_hash text not null,
  user_metadata jsonb not null default '{}'::jsonb,
  token_hash text not null unique,
  redirect_to text,
  code_challenge text,
  code_challenge_method text check (code_challenge_method in ('s256', 'plain')),
  created_at timestamptz not null default now(),
  expires_at timestamptz not null
);
-- The client a claim came from: a resend or a sign-in from there finds its own claim first,
-- whatever others sent since.
alter table auth.signup_claims add column if not exists client text;
create index if not exists signup_claims_email_idx on auth.signup_claims (email, created_at desc);
create index if not exists signup_claims_expires_at_idx on auth.signup_claims (expires_at);

grant select, insert, update, delete on auth.signup_claims to morv_service;

-- Accounts that were made unconfirmed and never signed in become claims: a link still
-- outstanding confirms what its sign-up sent, and the username they held is free again.
insert into auth.signup_claims (email, password_hash, user_metadata, token_hash, redirect_to,
                                code_challenge, code_challenge_method, created_at, expires_at)
select u.email, u.password_hash, u.user_metadata, t.token_hash, t.redirect_to, t.code_challenge,
       t.code_challenge_method, coalesce(u.confirmation_sent_at, u.created_at), t.expires_at
from auth.users u join auth.recovery_tokens t on t.user_id = u.id
where u.email_confirmed_at is null and u.last_sign_in_at is null and u.password_hash <> ''
  and t.kind = 'signup' and t.used_at is null and t.expires_at > now()
on conflict (token_hash) do nothing;
delete from auth.users where email_confirmed_at is null and last_sign_in_at is null;

-- Another client's reset request no longer replaces the link the owner asked for.
drop index if exists auth.recovery_tokens_one_outstanding_idx;
create index if not exists recovery_tokens_user_id_idx on auth.recovery_tokens (user_id)
  where used_at is null;
create index if not exists recovery_tokens_expires_at_idx on auth.recovery_tokens (expires_at);

-- Every reset and sign-up request adds to its row, whether or not it mails anything, so that
-- both take the same path through the database.
create table if not exists auth.mail_requests (
  kind text primary key check (kind in ('recovery', 'signup')),
  requests bigint not null default 0,
  mailed bigint not null default 0
);
insert into auth.mail_requests (kind) values ('recovery'), ('signup') on conflict (kind) do nothing;

grant select, update on auth.mail_requests to morv_service;
