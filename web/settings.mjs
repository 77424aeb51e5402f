// Build-time settings of the web interface: the one place that names them and their defaults.
// Each is read from the environment of `next build` (and of the test server, which composes the
// same page policy as the desktop shell). Nothing secret has a default: keys and pass phrases
// are empty unless the build environment provides them.
//
//   SUPABASE_URL           hosted authentication/table service address
//                          (default: the local development service on loopback)
//   SUPABASE_ANON_KEY      its public anonymous client key (default: a placeholder that the
//                          local service rejects; set it for a real project)
//   API_BASE_URL           base of the back-end /api/ paths; empty means the page's own origin
//   PUBLIC_SITE_URL        public site named in page metadata and structured data
//   SUPPORT_EMAIL          landing page contact address
//   LEGAL_CONTACT_EMAIL    terms page contact address
//   BOX_API_ORIGIN, BOX_AUTH_ORIGIN, DROPBOX_API_ORIGIN, DROPBOX_AUTH_ORIGIN
//                          storage-service origins
//   BOX_DOWNLOAD_ORIGIN, BOX_REPRESENTATION_ORIGIN
//                          hosts the first service's downloads and text renditions come from
//   DROPBOX_LINK_ORIGIN    hosts of the second service's temporary download links (a
//                          "*." wildcard host stands for its subdomains)
//   BOX_CLIENT_ID, DROPBOX_APP_KEY
//                          storage-service OAuth client ids (default: empty)
//   LOCAL_ENCRYPTION_PASSPHRASE, LOCAL_ENCRYPTION_SALT (or LOCAL_STORE_PASSPHRASE,
//   LOCAL_STORE_SALT)      key material of the encrypted browser store when nobody is signed in,
//                          and its salt (default: empty here; scripts/build-web.sh generates both
//                          once per user and machine into the user's configuration folder,
//                          morv/web-store.env, when they are unset, and refuses a salt set to the
//                          empty text)

export const SETTING_DEFAULTS = Object.freeze({
  SUPABASE_URL: 'http://127.0.0.1:54321',
  SUPABASE_ANON_KEY: 'local-anon-key-placeholder',
  API_BASE_URL: '',
  PUBLIC_SITE_URL: 'https://morv.example',
  SUPPORT_EMAIL: 'support@morv.example',
  LEGAL_CONTACT_EMAIL: 'legal@morv.example',
  BOX_API_ORIGIN: 'https://api.box.com',
  BOX_AUTH_ORIGIN: 'https://account.box.com',
  DROPBOX_API_ORIGIN: 'https://api.dropboxapi.com',
  DROPBOX_AUTH_ORIGIN: 'https://www.dropbox.com',
  BOX_DOWNLOAD_ORIGIN: 'https://dl.boxcloud.com',
  BOX_REPRESENTATION_ORIGIN: 'https://public.boxcloud.com',
  DROPBOX_LINK_ORIGIN: 'https://*.dl.dropboxusercontent.com',
  BOX_CLIENT_ID: '',
  DROPBOX_APP_KEY: '',
  LOCAL_STORE_PASSPHRASE: '',
  LOCAL_STORE_SALT: '',
  LOCAL_ENCRYPTION_PASSPHRASE: '',
  LOCAL_ENCRYPTION_SALT: '',
});

// The content API of the second storage service is fixed by that service, not configurable.
export const DROPBOX_CONTENT_ORIGIN = 'https://content.dropboxapi.com';

/** Settings from `env` (usually process.env), each falling back to its default. */
export function resolveSettings(env = {}) {
  const out = {};
  for (const [name, fallback] of Object.entries(SETTING_DEFAULTS)) {
    const value = env[name];
    out[name] = typeof value === 'string' && value !== '' ? value : fallback;
  }
  return out;
}
