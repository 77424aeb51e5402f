-- Sessions that ended, or whose refresh token has not been renewed for 30 days, are deleted
-- every hour with their tokens; these find them without reading the live ones. Every statement
-- can run again.

create index if not exists sessions_ended_at_idx on auth.sessions (ended_at)
  where ended_at is not null;
create index if not exists refresh_tokens_unspent_idx on auth.refresh_tokens (created_at)
  where not revoked;
