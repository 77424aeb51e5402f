import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import { makeFakeAuth, router } from './fake-auth';

const fake = { auth: makeFakeAuth() };
vi.mock('next/navigation', () => ({ useRouter: () => router, usePathname: () => '/login/' }));
vi.mock('@/lib/supabase/client', () => ({ createClient: () => fake }));

import { AuthProvider } from '@/lib/auth';
import { LoginPage } from '@/app/login/LoginPage';

describe('sign-up form', () => {
  it('links "Terms of Service" to the terms page', async () => {
    window.history.replaceState(null, '', '/login/?mode=signup');
    render(
      <AuthProvider>
        <LoginPage />
      </AuthProvider>,
    );
    const link = await screen.findByRole('link', { name: 'Terms of Service' });
    expect(link.getAttribute('href')).toBe('/tos');
  });
});
