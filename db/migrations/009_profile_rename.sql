-- The profile chooser renames a profile in place, so a signed-in client may now change the name
-- of its own operator profile as well as its last use. Every statement can run again.

grant update (name) on public.app_profiles to authenticated;
