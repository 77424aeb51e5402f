'use client';

import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { setActiveProfile, type AppProfile } from '@/lib/profiles';

// The profile gate and the sidebar ask for the active profile once per mount, and the workspace
// stays mounted while a profile is chosen or created inside it: a page that makes a profile
// active tells the workspace here, so that the header and the sidebar show it at once.
interface Activation {
  /** The profile made active since the workspace mounted, if any. */
  activated: AppProfile | null;
  activate: (profile: AppProfile) => void;
}

const ActivationContext = createContext<Activation | null>(null);

export function ActiveProfileProvider({ children }: { children: ReactNode }) {
  const [activated, setActivated] = useState<AppProfile | null>(null);
  const value = useMemo(() => ({ activated, activate: setActivated }), [activated]);
  return <ActivationContext.Provider value={value}>{children}</ActivationContext.Provider>;
}

/** The profile made active inside this workspace since it mounted, or null. */
export function useActivatedProfile(): AppProfile | null {
  return useContext(ActivationContext)?.activated ?? null;
}

/** Makes a profile active (storage and `last_used`) and shows it in the surrounding workspace. */
export function useActivateProfile(): (profile: AppProfile) => void {
  const activate = useContext(ActivationContext)?.activate;
  return useCallback(
    (profile: AppProfile) => {
      setActiveProfile(profile.id);
      activate?.(profile);
    },
    [activate],
  );
}
