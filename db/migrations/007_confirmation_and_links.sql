-- Sign-up confirmation by e-mail, one outstanding e-mail link per account, and the moment a
-- refresh token was rotated (a repeat shortly after answers with the same successor). Every
-- statement can run again.

alter table auth.users add column if not exists confirmation_sent_at timestamptz;

-- One table holds the links of both e-mails: a password reset and a sign-up confirmation.
alter table auth.recovery_tokens add column if not exists kind text not null default 'recovery';
alter table auth.recovery_tokens drop constraint if exists recovery_tokens_kind_check;
alter table auth.recovery_tokens
  add constraint recovery_tokens_kind_check check (kind in ('recovery', 'signup'));

-- Links issued before: only the newest unused one of each account stays good, until 008 lets
-- an account's reset links stand side by side.
do $$
begin
  if to_regclass('auth.mail_requests') is null then
    update auth.recovery_tokens set used_at = now()
    where used_at is null and token_hash not in (
      select distinct on (user_id) token_hash from auth.recovery_tokens
      where used_at is null order by user_id, expires_at desc, token_hash);
    create unique index if not exists recovery_tokens_one_outstanding_idx
      on auth.recovery_tokens (user_id) where used_at is null;
  end if;
end
$$;

alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;

-- The account as the authentication API answers it, from a row, so that an answer can be made
-- for a row that is never stored.
create or replace function auth.user_record_json(u auth.users) returns json
language sql stable
as $$
  select json_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,
    'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
    'confirmation_sent_at', u.confirmation_sent_at,
    'phone', '', 'last_sign_in_at', u.last_sign_in_at,
    'app_metadata', json_build_object('provider', 'email', 'providers', json_build_array('email')),
    'user_metadata', u.user_metadata, 'identities', '[]'::json,
    'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)
$$;

create or replace function auth.user_json(user_id uuid) returns json
language sql stable
as $$ select auth.user_record_json(u) from auth.users u where u.id = user_id $$;

revoke all on function auth.user_record_json(auth.users) from public;
grant execute on function auth.user_record_json(auth.users) to morv_service;
revoke all on function auth.user_json(uuid) from public;
grant execute on function auth.user_json(uuid) to morv_service;
