-- The client address that opened the link a code was handed out for: at the exchange another
-- claim's verifier counts only from there. A claim remembers whether its link was mailed: past
-- the mailbox's bound a sign-up still stores its claim, mailed to nobody, and the address's
-- newest mailed claim is the one no later sign-up prunes. Every statement can run again.

alter table auth.flow_codes add column if not exists opener text;

alter table auth.signup_claims add column if not exists mailed boolean;
-- Until now only claims that took a mail were stored; those of an address with an account were
-- mailed to nobody (its owner got a reset link instead).
update auth.signup_claims c set mailed = not exists (select 1 from auth.users u where u.email = c.email)
where mailed is null;
alter table auth.signup_claims alter column mailed set not null;
