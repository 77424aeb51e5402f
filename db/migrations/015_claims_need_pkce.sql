-- While addresses are confirmed by mail, every sign-up starts a PKCE flow, and a claim's account
-- is made only for that flow's verifier: a link alone, opened by whoever reads the address's
-- mail, makes nothing. Claims stored without a flow end here. Every statement can run again.

delete from auth.signup_claims where code_challenge is null or code_challenge_method is null;
alter table auth.signup_claims
  alter column code_challenge set not null,
  alter column code_challenge_method set not null;
