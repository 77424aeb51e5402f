'use client';

import { useEffect } from 'react';
import { useRouter } from 'next/navigation';
import { Navbar } from '@/components/Navbar';
import { Spinner } from '@/components/ui/spinner';
import { getProfiles } from '@/lib/profiles';

export default function AppIndexPage() {
  const router = useRouter();

  useEffect(() => {
    let active = true;
    getProfiles().then(
      (profiles) => {
        if (active) router.replace(profiles.length === 0 ? '/app/profiles/new' : '/app/profiles');
      },
      (error) => {
        console.error('Failed to check profiles', error);
        if (active) router.replace('/app/profiles');
      },
    );
    return () => {
      active = false;
    };
  }, [router]);

  return (
    <>
      <Navbar variant="landing" />
      <div className="min-h-[50vh] flex items-center justify-center">
        <Spinner className="w-6 h-6 text-accent" />
      </div>
    </>
  );
}
