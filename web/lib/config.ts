// Typed view of the build-time settings; names and defaults are in settings.mjs, and next.config
// inlines them, so these reads become constants in the bundle.
export const config = {
  supabaseUrl: process.env.SUPABASE_URL ?? '',
  supabaseAnonKey: process.env.SUPABASE_ANON_KEY ?? '',
  apiBaseUrl: process.env.API_BASE_URL ?? '',
  publicSiteUrl: process.env.PUBLIC_SITE_URL ?? '',
  supportEmail: process.env.SUPPORT_EMAIL ?? '',
  legalContactEmail: process.env.LEGAL_CONTACT_EMAIL ?? '',
  boxApiOrigin: process.env.BOX_API_ORIGIN ?? '',
  boxAuthOrigin: process.env.BOX_AUTH_ORIGIN ?? '',
  dropboxApiOrigin: process.env.DROPBOX_API_ORIGIN ?? '',
  dropboxAuthOrigin: process.env.DROPBOX_AUTH_ORIGIN ?? '',
  boxClientId: process.env.BOX_CLIENT_ID ?? '',
  dropboxAppKey: process.env.DROPBOX_APP_KEY ?? '',
  localStorePassphrase: process.env.LOCAL_STORE_PASSPHRASE ?? '',
  localStoreSalt: process.env.LOCAL_STORE_SALT ?? '',
  // The encrypted browser store's key material: LOCAL_ENCRYPTION_* or else LOCAL_STORE_*.
  localEncryptionPassphrase: process.env.LOCAL_ENCRYPTION_PASSPHRASE || process.env.LOCAL_STORE_PASSPHRASE || '',
  localEncryptionSalt: process.env.LOCAL_ENCRYPTION_SALT || process.env.LOCAL_STORE_SALT || '',
} as const;

/** A back-end path such as "/api/errors" under API_BASE_URL (empty: the page's own origin). */
export function apiUrl(path: string): string {
  return `${config.apiBaseUrl.replace(/\/+$/, '')}${path}`;
}

/** An address under the public site. */
export function siteUrl(path = '/'): string {
  return `${config.publicSiteUrl.replace(/\/+$/, '')}${path}`;
}
