-- Organizations with their members and invitations, and the telemetry the pages post.
-- Only the service reaches these tables; the table API does not expose them.

create table if not exists public.organizations (
  id uuid primary key default gen_random_uuid(),
  name text not null check (length(name) between 1 and 200),
  allowed_domain text check (allowed_domain is null or length(allowed_domain) between 1 and 253),
  created_at timestamptz not null default now()
);

-- One organization per user.
create table if not exists public.organization_members (
  id uuid primary key default gen_random_uuid(),
  organization_id uuid not null references public.organizations (id) on delete cascade,
  user_id uuid not null unique references auth.users (id) on delete cascade,
  role text not null check (role in ('viewer', 'editor', 'approver', 'admin', 'owner')),
  created_at timestamptz not null default now()
);
create index if not exists organization_members_org_idx
  on public.organization_members (organization_id);

create table if not exists public.organization_invites (
  id uuid primary key default gen_random_uuid(),
  organization_id uuid not null references public.organizations (id) on delete cascade,
  email text not null,
  role text not null check (role in ('viewer', 'editor', 'approver', 'admin')),
  invite_token text not null unique,
  invited_by uuid references auth.users (id) on delete set null,
  expires_at timestamptz not null,
  created_at timestamptz not null default now()
);
create index if not exists organization_invites_org_idx
  on public.organization_invites (organization_id);

create table if not exists public.error_reports (
  id bigint generated always as identity primary key,
  user_id uuid references auth.users (id) on delete set null,
  message text,
  stack text,
  component_stack text,
  url text,
  user_agent text,
  client_timestamp text,
  received_at timestamptz not null default now()
);

create table if not exists public.web_vitals (
  id bigint generated always as identity primary key,
  user_id uuid references auth.users (id) on delete set null,
  metric_name text not null,
  metric_value double precision not null,
  metric_rating text not null check (metric_rating in ('good', 'needs-improvement', 'poor')),
  metric_id text,
  url text,
  client_timestamp text,
  recorded_at timestamptz not null default now()
);
create index if not exists web_vitals_recorded_at_idx on public.web_vitals (recorded_at desc);

create table if not exists public.performance_metrics (
  id bigint generated always as identity primary key,
  user_id uuid references auth.users (id) on delete set null,
  type text not null,
  name text not null,
  value double precision not null,
  metadata jsonb,
  url text,
  client_timestamp text,
  recorded_at timestamptz not null default now()
);

revoke all on public.organizations, public.organization_members, public.organization_invites,
  public.error_reports, public.web_vitals, public.performance_metrics
  from anon, authenticated, public;
grant select, insert, update, delete on public.organizations, public.organization_members,
  public.organization_invites, public.error_reports, public.web_vitals,
  public.performance_metrics to morv_service;
grant usage on schema public to morv_service;

-- Member lists show each member's display name, so the service reads every profile.
grant select on public.profiles to morv_service;
drop policy if exists service_reads on public.profiles;
create policy service_reads on public.profiles for select to morv_service using (true);
