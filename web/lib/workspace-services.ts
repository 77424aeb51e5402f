'use client';
// The data-room building blocks the workspace holds while it is mounted: the two encrypted
// stores, one connector per storage service, and the matcher worker's factory (kept, not
// called, so that the export carries the worker's bundle and its start-up script). The
// signed-in user's id reaches the stores and the results store; signing out clears it.
import { useEffect, useState } from 'react';
import { useSessionUserId } from './auth';
import { BoxConnector } from './connectors/box';
import { DropboxConnector } from './connectors/dropbox';
import { createDiscrepancyWorker } from './discrepancy-client';
import { DEFAULT_NAMESPACE, SecureStorage } from './secure-storage';

const DATA_ROOM_NAMESPACE = 'morv_vdr';

/** What callers of a store see: the store itself, or one that could not be created. */
export type SecureStore = Pick<
  SecureStorage,
  'namespace' | 'setUserId' | 'setItem' | 'getItem' | 'removeItem' | 'clear' | 'cleanupExpired'
>;

export interface WorkspaceServices {
  secure: SecureStore;
  vdr: SecureStore;
  box: BoxConnector;
  dropbox: DropboxConnector;
  createMatcherWorker: () => Worker;
}

/**
 * A store that could not be created (no salt in this build): every operation fails with the
 * reason, so the workspace stays up and a caller learns why. The user id is still accepted.
 */
function unavailableStore(namespace: string, reason: Error): SecureStore {
  const fail = (): never => {
    throw new Error(reason.message);
  };
  return {
    namespace,
    setUserId: () => {},
    setItem: async () => fail(),
    getItem: async () => fail(),
    removeItem: fail,
    clear: fail,
    cleanupExpired: async () => fail(),
  };
}

function createStore(namespace: string): SecureStore {
  try {
    return new SecureStorage({ namespace });
  } catch (error) {
    const reason = error instanceof Error ? error : new Error(String(error));
    console.error(`The encrypted store ${namespace} is unavailable:`, reason.message);
    return unavailableStore(namespace, reason);
  }
}

function createWorkspaceServices(): WorkspaceServices {
  return {
    secure: createStore(DEFAULT_NAMESPACE),
    vdr: createStore(DATA_ROOM_NAMESPACE),
    box: new BoxConnector(),
    dropbox: new DropboxConnector(),
    createMatcherWorker: createDiscrepancyWorker,
  };
}

/**
 * Sets (or with null clears) the user whose key material and records the stores use; undefined
 * while the session loads, which the results store's writes wait out.
 */
function setServicesUser(services: WorkspaceServices, userId: string | null | undefined): Promise<void> {
  services.secure.setUserId(userId ?? null);
  services.vdr.setUserId(userId ?? null);
  // The results store stays a chunk of its own, fetched here rather than with the workspace. A
  // chunk that cannot load was never loaded, so it holds no one's user either.
  return import('./vdr-results-store').then(
    (results) => results.setVDRResultsUser(userId),
    () => {},
  );
}

/** Creates the services once per mount of the workspace and keeps them on the signed-in user. */
export function useWorkspaceServices(): WorkspaceServices {
  const [services] = useState(createWorkspaceServices);
  const userId = useSessionUserId();
  // A change of user goes straight to the next one: a "nobody" in between would fail the
  // results store's writes that wait for the session to load.
  useEffect(() => {
    void setServicesUser(services, userId);
  }, [services, userId]);
  useEffect(() => () => void setServicesUser(services, null), [services]);
  return services;
}
