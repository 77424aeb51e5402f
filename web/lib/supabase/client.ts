import { createBrowserClient } from '@supabase/ssr';
import type { SupabaseClient } from '@supabase/supabase-js';
import { config } from '../config';

let client: SupabaseClient | null = null;

/** The page's one hosted-service client; every call on a page returns the same object. */
export function createClient(): SupabaseClient {
  client ??= createBrowserClient(config.supabaseUrl, config.supabaseAnonKey);
  return client;
}
