'use client';

import { useEffect } from 'react';
import { useRouter } from 'next/navigation';
import { SETTINGS_HOME } from '@/lib/settings-rules';

// The settings open on the identity page; replacing the entry keeps "Back" from landing here again.
export default function SettingsIndex() {
  const router = useRouter();
  useEffect(() => {
    router.replace(`${SETTINGS_HOME}/`);
  }, [router]);
  return null;
}
