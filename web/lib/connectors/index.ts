// The storage connectors and what they share.
export * from './contract';
export { createPkcePair, fetchWithRetry, fetchWithRetryTimed, PKCE_KEY_PREFIX, UNKNOWN_STATE_MESSAGE } from './oauth';
export { BoxConnector } from './box';
export { DropboxConnector, temporaryLinkCache } from './dropbox';
