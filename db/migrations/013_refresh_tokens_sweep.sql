-- Refresh tokens that were rotated longer ago than the reuse interval are deleted, each session's
-- as it rotates and all of them every hour; this finds them without reading the live ones. Every
-- statement can run again.

create index if not exists refresh_tokens_spent_idx
  on auth.refresh_tokens ((coalesce(revoked_at, created_at))) where revoked;
