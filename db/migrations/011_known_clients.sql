-- The clients each account signed in from (or renewed a session from) lately, so that after a
-- restart the owner's usual address still has an allowance of wrong passwords of its own. Both
-- the account and the client address are kept as digests keyed with a secret of the service's,
-- at most four clients to an account; the service deletes those older than 30 days. Every
-- statement can run again.

create table if not exists auth.known_clients (
  account_key text not null check (length(account_key) = 22),
  client_key text not null check (length(client_key) = 22),
  signed_in_at timestamptz not null,
  primary key (account_key, client_key)
);
create index if not exists known_clients_signed_in_at_idx on auth.known_clients (signed_in_at);

revoke all on auth.known_clients from public;
grant select, insert, update, delete on auth.known_clients to morv_service;
