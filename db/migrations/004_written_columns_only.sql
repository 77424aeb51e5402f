-- A signed-in client may write only the columns its pages write: the row's owner, name, role,
-- tags and last use of an operator profile, the last use alone when changing one, and the
-- username, display name and change time of its identity. Ids, creation times, account types
-- and audit results stay the service's own. Every statement can run again.

revoke insert, update, delete on public.profiles, public.app_profiles, public.audit_sessions
  from authenticated;

grant select on public.profiles, public.app_profiles, public.audit_sessions to authenticated;

grant insert (user_id, name, role, tags, last_used) on public.app_profiles to authenticated;
grant update (last_used) on public.app_profiles to authenticated;
grant delete on public.app_profiles to authenticated;

grant update (username, full_name, updated_at) on public.profiles to authenticated;

-- The sign-up form asks for an individual account and nothing else; metadata sent by any
-- other client does not choose the account type.
create or replace function auth.create_profile_for_user() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  insert into public.profiles (id, username, account_type)
  values (new.id, nullif(new.user_metadata ->> 'username', ''), 'individual');
  return new;
end
$$;
