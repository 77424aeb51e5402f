-- The bytes the telemetry tables' rows hold, kept up to date by the statements that add, change
-- and delete them, so the service can cap what reporters store without measuring the tables
-- (whose files do not shrink when old rows are swept). Every statement can run again.

create table if not exists public.telemetry_usage (
  only_row boolean primary key default true check (only_row),
  bytes bigint not null
);
revoke all on public.telemetry_usage from anon, authenticated, public;
grant select on public.telemetry_usage to morv_service;

-- A row's size is the length of its text form, written alike in every session, so that a row
-- counts the same when it is added as when it is deleted.
create or replace function public.telemetry_row_bytes(row_value anyelement) returns bigint
language sql stable set timezone = 'UTC' set datestyle = 'ISO, YMD' set extra_float_digits = 1
as $$ select octet_length(row_value::text)::bigint $$;

insert into public.telemetry_usage (bytes)
select coalesce((select sum(public.telemetry_row_bytes(r)) from public.error_reports r), 0)
     + coalesce((select sum(public.telemetry_row_bytes(v)) from public.web_vitals v), 0)
     + coalesce((select sum(public.telemetry_row_bytes(m)) from public.performance_metrics m), 0)
on conflict (only_row) do nothing;

-- The part of them that signed-in users' rows hold, counted apart so that each kind of reporter
-- can be capped without shutting the other out.
alter table public.telemetry_usage add column if not exists signed_in_bytes bigint;
update public.telemetry_usage set signed_in_bytes =
       coalesce((select sum(public.telemetry_row_bytes(r)) from public.error_reports r
                 where r.user_id is not null), 0)
     + coalesce((select sum(public.telemetry_row_bytes(v)) from public.web_vitals v
                 where v.user_id is not null), 0)
     + coalesce((select sum(public.telemetry_row_bytes(m)) from public.performance_metrics m
                 where m.user_id is not null), 0)
 where signed_in_bytes is null;
alter table public.telemetry_usage alter column signed_in_bytes set default 0;
alter table public.telemetry_usage alter column signed_in_bytes set not null;

create or replace function public.count_added_telemetry() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  update public.telemetry_usage
     set bytes = bytes + coalesce((select sum(public.telemetry_row_bytes(a)) from added a), 0),
         signed_in_bytes = signed_in_bytes
           + coalesce((select sum(public.telemetry_row_bytes(a)) from added a
                       where a.user_id is not null), 0);
  return null;
end
$$;

create or replace function public.count_removed_telemetry() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  update public.telemetry_usage
     set bytes = greatest(0, bytes - coalesce((select sum(public.telemetry_row_bytes(r))
                                               from removed r), 0)),
         signed_in_bytes = greatest(0, signed_in_bytes
           - coalesce((select sum(public.telemetry_row_bytes(r)) from removed r
                       where r.user_id is not null), 0));
  return null;
end
$$;

-- A deleted account's rows stay, without their user: they change size and kind.
create or replace function public.count_changed_telemetry() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  update public.telemetry_usage
     set bytes = greatest(0, bytes
           + coalesce((select sum(public.telemetry_row_bytes(a)) from added a), 0)
           - coalesce((select sum(public.telemetry_row_bytes(r)) from removed r), 0)),
         signed_in_bytes = greatest(0, signed_in_bytes
           + coalesce((select sum(public.telemetry_row_bytes(a)) from added a
                       where a.user_id is not null), 0)
           - coalesce((select sum(public.telemetry_row_bytes(r)) from removed r
                       where r.user_id is not null), 0));
  return null;
end
$$;

revoke all on function public.count_added_telemetry(), public.count_removed_telemetry(),
  public.count_changed_telemetry() from public;

do $$
declare
  counted text;
begin
  foreach counted in array array['error_reports', 'web_vitals', 'performance_metrics'] loop
    execute format('drop trigger if exists %I on public.%I', counted || '_added', counted);
    execute format('create trigger %I after insert on public.%I referencing new table as added '
                   'for each statement execute function public.count_added_telemetry()',
                   counted || '_added', counted);
    execute format('drop trigger if exists %I on public.%I', counted || '_removed', counted);
    execute format('create trigger %I after delete on public.%I referencing old table as removed '
                   'for each statement execute function public.count_removed_telemetry()',
                   counted || '_removed', counted);
    execute format('drop trigger if exists %I on public.%I', counted || '_changed', counted);
    execute format('create trigger %I after update on public.%I referencing old table as removed '
                   'new table as added '
                   'for each statement execute function public.count_changed_telemetry()',
                   counted || '_changed', counted);
  end loop;
end
$$;
