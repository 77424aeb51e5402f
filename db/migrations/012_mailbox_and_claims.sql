-- One mailbox's mails across every client, a code handed out for a sign-up claim (its account
-- is made only when the code is exchanged), and the claim lookup by client. Every statement can
-- run again.

-- The mails one address may still get: a token bucket per address, refilled as time passes.
-- A row that has refilled completely holds nothing worth keeping and is swept.
create table if not exists auth.mailboxes (
  email text primary key check (email = lower(email)),
  tokens double precision not null,
  updated_at timestamptz not null default now()
);
create index if not exists mailboxes_updated_at_idx on auth.mailboxes (updated_at);
grant select, insert, update, delete on auth.mailboxes to morv_service;

-- A code handed out for a claim's link names the claim; the account is made from it at the
-- exchange, so a code names either a user or a claim.
alter table auth.flow_codes add column if not exists claim_id uuid
  references auth.signup_claims (id) on delete cascade;
alter table auth.flow_codes alter column user_id drop not null;
alter table auth.flow_codes drop constraint if exists flow_codes_user_or_claim_check;
alter table auth.flow_codes
  add constraint flow_codes_user_or_claim_check check ((user_id is null) <> (claim_id is null));

-- A resend or a sign-in looks for the newest claim from its own client first.
create index if not exists signup_claims_email_client_idx
  on auth.signup_claims (email, client, created_at desc);

-- The newest live claim of `address` from `from_client`, else the address's newest: a resend
-- or a sign-in from there finds its own claim first, whatever others sent since.
create or replace function auth.newest_claim(address text, from_client text)
returns setof auth.signup_claims
language sql stable
as $$
  (select * from auth.signup_claims
   where email = address and client = from_client and expires_at > now()
   order by created_at desc limit 1)
  union all
  (select * from auth.signup_claims
   where email = address and expires_at > now()
   order by created_at desc limit 1)
  limit 1
$$;
revoke all on function auth.newest_claim(text, text) from public;
grant execute on function auth.newest_claim(text, text) to morv_service;
