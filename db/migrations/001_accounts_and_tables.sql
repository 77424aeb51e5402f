-- Accounts, sessions and the three tables the pages read and write.
-- Every statement can run again on a database that already has it.

create extension if not exists pgcrypto;

-- Request roles. The service logs in as morv_service and switches to anon or
-- authenticated for table requests, so row-level security decides what a caller sees.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'morv_service') then
    create role morv_service nologin noinherit;
  end if;
end
$$;

grant anon, authenticated to morv_service;

create schema if not exists auth;
revoke all on schema auth from public;
grant usage on schema auth to morv_service, anon, authenticated;

create table if not exists auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null unique check (email = lower(email)),
  password_hash text not null,
  user_metadata jsonb not null default '{}'::jsonb,
  email_confirmed_at timestamptz,
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  ended_at timestamptz
);
create index if not exists sessions_user_id_idx on auth.sessions (user_id);

-- Only a digest of each refresh token is kept; a used token is revoked and replaced.
create table if not exists auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session_id_idx on auth.refresh_tokens (session_id);

create table if not exists auth.recovery_tokens (
  token_hash text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  redirect_to text,
  expires_at timestamptz not null,
  used_at timestamptz
);

grant select, insert, update, delete on all tables in schema auth to morv_service;

-- The caller's id for row-level security, set per transaction by the service.
create or replace function auth.uid() returns uuid
language sql stable
as $$ select nullif(current_setting('request.jwt.claim.sub', true), '')::uuid $$;

grant execute on function auth.uid() to anon, authenticated;

-- Public profile of each account.
create table if not exists public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  username text unique,
  full_name text,
  account_type text not null default 'individual',
  avatar_url text,
  updated_at timestamptz not null default now()
);

-- Operator profiles: named working contexts of one user.
create table if not exists public.app_profiles (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name text not null,
  role text not null default '',
  tags text[] not null default '{}',
  last_used timestamptz,
  created_at timestamptz not null default now()
);
create index if not exists app_profiles_user_id_idx on public.app_profiles (user_id);

create table if not exists public.audit_sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name text,
  status text not null default 'pending',
  confidence double precision,
  created_at timestamptz not null default now()
);
create index if not exists audit_sessions_user_created_idx
  on public.audit_sessions (user_id, created_at desc);

alter table public.profiles enable row level security;
alter table public.app_profiles enable row level security;
alter table public.audit_sessions enable row level security;

revoke all on public.profiles, public.app_profiles, public.audit_sessions from anon, public;
grant select, insert, update, delete on public.profiles, public.app_profiles, public.audit_sessions
  to authenticated;

drop policy if exists own_rows on public.profiles;
create policy own_rows on public.profiles for all to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

drop policy if exists own_rows on public.app_profiles;
create policy own_rows on public.app_profiles for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

drop policy if exists own_rows on public.audit_sessions;
create policy own_rows on public.audit_sessions for all to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());

-- A new account gets its profile row from the sign-up metadata. A taken username
-- fails the sign-up with a unique violation.
create or replace function auth.create_profile_for_user() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  insert into public.profiles (id, username, account_type)
  values (new.id,
          nullif(new.user_metadata ->> 'username', ''),
          coalesce(nullif(new.user_metadata ->> 'account_type', ''), 'individual'));
  return new;
end
$$;

drop trigger if exists create_profile_after_signup on auth.users;
create trigger create_profile_after_signup after insert on auth.users
  for each row execute function auth.create_profile_for_user();

-- The account as the authentication API answers it.
create or replace function auth.user_json(user_id uuid) returns json
language sql stable
as $$
  select json_build_object(
    'id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,
    'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
    'phone', '', 'last_sign_in_at', u.last_sign_in_at,
    'app_metadata', json_build_object('provider', 'email', 'providers', json_build_array('email')),
    'user_metadata', u.user_metadata, 'identities', '[]'::json,
    'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)
  from auth.users u where u.id = user_id
$$;

revoke all on function auth.user_json(uuid) from public;
grant execute on function auth.user_json(uuid) to morv_service;
