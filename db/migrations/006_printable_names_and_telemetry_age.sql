-- Names other people see, and that reach e-mail subjects, hold no control characters (C0, DEL,
-- C1). Rows written before are left as they are; every new write is checked. The telemetry
-- tables are swept by age, so each has an index on its time. Every statement can run again.

do $$
declare
  checked record;
begin
  for checked in
    select * from (values
      ('profiles', 'username'),
      ('profiles', 'full_name'),
      ('organizations', 'name')) as c (table_name, column_name)
  loop
    if not exists (select 1 from pg_constraint
                   where conname = checked.table_name || '_' || checked.column_name ||
                                   '_without_control_characters') then
      execute format(
        'alter table public.%I add constraint %I check (%I !~ %L) not valid',
        checked.table_name,
        checked.table_name || '_' || checked.column_name || '_without_control_characters',
        checked.column_name,
        '[\u0001-\u001f\u007f-\u009f]');
    end if;
  end loop;
end
$$;

create index if not exists error_reports_received_at_idx on public.error_reports (received_at);
create index if not exists performance_metrics_recorded_at_idx
  on public.performance_metrics (recorded_at);
