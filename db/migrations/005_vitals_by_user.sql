-- The vitals history is read per user.
create index if not exists web_vitals_user_recorded_idx
  on public.web_vitals (user_id, recorded_at desc);
