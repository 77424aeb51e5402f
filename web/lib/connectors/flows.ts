// The sign-in part every connector shares: authorize address, code exchange and refresh, on
// top of the PKCE and token helpers. A code is exchanged only for a state this page started.
import { type VdrConnection, formEncode } from './contract';
import {
  type InstanceFlow,
  type OAuthClient,
  PKCE_FLOW_LIFETIME_MS,
  UNKNOWN_STATE_MESSAGE,
  createPkcePair,
  exchangeCodeForTokens,
  newConnection,
  refreshTokens,
  storeFlow,
  takeStoredVerifier,
} from './oauth';

export interface AccountFields {
  userId?: string;
  email?: string;
}

/** The account's id and email as a connection records them, read from the service's own field names. */
export function accountFieldsFrom(account: any, idField: string, emailField: string): AccountFields {
  return {
    ...(account?.[idField] !== undefined ? { userId: String(account[idField]) } : {}),
    ...(account?.[emailField] !== undefined ? { email: account[emailField] } : {}),
  };
}

export abstract class OAuthFlows {
  pkceVerifier = '';
  private pendingFlow: InstanceFlow | null = null;

  protected abstract readonly client: OAuthClient;
  protected abstract authorizeEndpoint(): string;
  protected abstract authParams(state: string, redirectUri: string, challenge: string, viaStartAuth: boolean): Array<[string, string]>;
  protected abstract accountFields(account: unknown): AccountFields;
  abstract getUserInfo(accessToken: string): Promise<unknown>;

  async getAuthUrl(state: string, redirectUri: string): Promise<string> {
    const { verifier, challenge } = await createPkcePair();
    storeFlow(state, verifier, this.client.providerId);
    return `${this.authorizeEndpoint()}?${formEncode(this.authParams(state, redirectUri, challenge, false))}`;
  }

  async startAuth(state: string, redirectUri: string): Promise<string> {
    const { verifier, challenge } = await createPkcePair();
    this.pkceVerifier = verifier;
    this.pendingFlow = { state, verifier, startedAt: Date.now() };
    return `${this.authorizeEndpoint()}?${formEncode(this.authParams(state, redirectUri, challenge, true))}`;
  }

  /** The verifier of the flow this connector started for `state`; the instance's own flow wins. */
  private takeVerifier(state: string): string | null {
    if (typeof state !== 'string' || state === '') return null;
    const own = this.pendingFlow;
    if (own && own.state === state && this.pkceVerifier === own.verifier) {
      this.pendingFlow = null;
      this.pkceVerifier = '';
      return Date.now() - own.startedAt < PKCE_FLOW_LIFETIME_MS ? own.verifier : null;
    }
    return takeStoredVerifier(state, this.client.providerId);
  }

  /**
   * Exchanges the code of a flow this connector started (getAuthUrl or startAuth) for `state`.
   * A state it did not start, or one past its lifetime, is refused before any request.
   */
  async exchangeCode(code: string, redirectUri: string, state: string): Promise<VdrConnection> {
    const verifier = this.takeVerifier(state);
    if (verifier === null) throw new Error(UNKNOWN_STATE_MESSAGE);
    const tokens = await exchangeCodeForTokens(this.client, code, redirectUri, verifier);
    let account: AccountFields = {};
    try {
      account = this.accountFields(await this.getUserInfo(tokens.accessToken));
    } catch (error) {
      console.warn(`[${this.client.label}] Failed to get user info, proceeding without profile:`, error);
    }
    return newConnection(this.client, tokens, account);
  }

  protected async refreshedConnection(connection: VdrConnection, keepOldRefreshToken: boolean): Promise<VdrConnection> {
    if (!connection.refreshToken) throw new Error('No refresh token available');
    const tokens = await refreshTokens(this.client, connection.refreshToken);
    return {
      ...connection,
      accessToken: tokens.accessToken,
      expiresAt: Date.now() + 1000 * tokens.expiresIn,
      refreshToken: keepOldRefreshToken ? connection.refreshToken : (tokens.refreshToken ?? connection.refreshToken),
    };
  }
}
