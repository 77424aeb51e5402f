'use client';

import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import {
  deleteProfile,
  getActiveProfileId,
  rememberActiveProfile,
  renameProfile,
  setActiveProfile,
  type AppProfile,
} from '@/lib/profiles';

// The profile gate and the sidebar ask for the active profile once per mount, and the workspace
// stays mounted while a profile is chosen, created, renamed or deleted inside it: a page that
// changes the active profile tells the workspace here, so that the header and the sidebar follow.
interface ShownProfile {
  /** What replaced the profile read at mount: a profile, null once the active one was deleted,
   * undefined while nothing did. */
  shown: AppProfile | null | undefined;
  show: (profile: AppProfile | null) => void;
}

const ShownProfileContext = createContext<ShownProfile | null>(null);

export function ActiveProfileProvider({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState<AppProfile | null | undefined>(undefined);
  const value = useMemo(() => ({ shown, show: setShown }), [shown]);
  return <ShownProfileContext.Provider value={value}>{children}</ShownProfileContext.Provider>;
}

/** The active profile to show: the latest change inside this workspace, else `readAtMount`. */
export function useShownProfile(readAtMount: AppProfile | null): AppProfile | null {
  const shown = useContext(ShownProfileContext)?.shown;
  return shown === undefined ? readAtMount : shown;
}

/** True once the active profile was deleted inside this workspace and no other was made active. */
export function useActiveProfileCleared(): boolean {
  return useContext(ShownProfileContext)?.shown === null;
}

/** Makes a profile active (storage and `last_used`) and shows it in the surrounding workspace. */
export function useActivateProfile(): (profile: AppProfile) => void {
  const show = useContext(ShownProfileContext)?.show;
  return useCallback(
    (profile: AppProfile) => {
      setActiveProfile(profile.id);
      show?.(profile);
    },
    [show],
  );
}

/** Renames and deletes profiles; the surrounding workspace follows when the active one changes. */
export function useProfileEdits() {
  const show = useContext(ShownProfileContext)?.show;
  return useMemo(
    () => ({
      async rename(id: string, name: string): Promise<AppProfile | null> {
        const renamed = await renameProfile(id, name);
        if (renamed && getActiveProfileId() === id) show?.(renamed);
        return renamed;
      },
      async remove(id: string): Promise<void> {
        const wasActive = getActiveProfileId() === id;
        await deleteProfile(id);
        if (wasActive) show?.(null);
      },
      /** A profile whose delete the service refused is active again, as it was before. */
      keep(profile: AppProfile): void {
        rememberActiveProfile(profile.id);
        show?.(profile);
      },
    }),
    [show],
  );
}
