'use client';

import Link from 'next/link';
import { useRouter } from 'next/navigation';
import { useEffect, useState, type FormEvent } from 'react';
import { AlertCircle, ArrowLeft, CheckCircle2, Loader2 } from 'lucide-react';
import { useAuth } from '@/lib/auth';
import {
  DEFAULT_RETURN_PATH,
  NO_FIELD_ERRORS,
  emailError,
  hasFieldErrors,
  loginErrorMessage,
  modeFromQuery,
  passwordStrength,
  safeReturnPath,
  signupErrorMessage,
  validateFields,
  type FieldErrors,
  type LoginMode,
} from '@/lib/login';
import { Button } from '@/components/public/Button';
import { FieldGroup } from '@/components/public/FieldGroup';
import { Input } from '@/components/public/Input';
import { Stack } from '@/components/public/Stack';
import { Heading } from '@/components/public/Heading';
import { Text } from '@/components/public/Text';
import { StrengthMeter } from '@/components/settings/StrengthMeter';

const HEADINGS: Record<LoginMode, [string, string]> = {
  login: ['Sign in to MORV', 'Enter your credentials to access the platform'],
  'forgot-password': ['Reset your password', 'Enter your email to receive a password reset link'],
  signup: ['Create your account', 'Get started with MORV Veracity Engine'],
};

const SUBMIT_TEXT: Record<LoginMode, [string, string]> = {
  login: ['Sign in', 'Signing in...'],
  'forgot-password': ['Send reset link', 'Sending reset link...'],
  signup: ['Create account', 'Creating account...'],
};

const loadClient = () => import('@/lib/supabase/client').then((module) => module.createClient());

// The panel shows a failed resend itself: the form's error box is hidden while the panel is up,
// and a failure must never read as a sent e-mail.
function SentPanel({
  title,
  email,
  lead,
  steps,
  busy,
  error,
  onResend,
  onBack,
}: {
  error?: string;
  title: string;
  email: string;
  lead: string;
  steps: string[];
  busy: boolean;
  onResend: () => void;
  onBack: () => void;
}) {
  return (
    <div role="status" aria-live="polite" className="rounded-2xl border border-signal-500/20 bg-signal-500/[0.06] p-6 space-y-4">
      <div className="flex items-center gap-3">
        <CheckCircle2 className="w-6 h-6 text-signal-400 shrink-0" aria-hidden="true" />
        <h2 className="text-lg font-semibold text-signal-300">{title}</h2>
      </div>
      <p className="text-sm text-white/70">
        {lead}
        <span className="text-white font-medium">{email}</span>
      </p>
      <ol className="space-y-1 text-sm text-white/60">
        {steps.map((step) => (
          <li key={step}>{step}</li>
        ))}
      </ol>
      {error && (
        <p role="alert" className="flex items-start gap-2 text-sm text-crimson-400">
          <AlertCircle className="w-4 h-4 mt-0.5 shrink-0" aria-hidden="true" />
          {error}
        </p>
      )}
      <div className="flex flex-wrap gap-2 pt-2">
        <Button type="button" variant="secondary" size="sm" onClick={onResend} disabled={busy}>
          {busy ? 'Sending...' : 'Resend email'}
        </Button>
        <Button type="button" variant="ghost" size="sm" onClick={onBack}>
          Back to login
        </Button>
      </div>
    </div>
  );
}

export function LoginPage() {
  const router = useRouter();
  const { login, signup, isAuthenticated, isLoading } = useAuth();

  const [mode, setMode] = useState<LoginMode>('login');
  const [returnPath, setReturnPath] = useState(DEFAULT_RETURN_PATH);
  const [email, setEmail] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [termsAccepted, setTermsAccepted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [pageError, setPageError] = useState('');
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>(NO_FIELD_ERRORS);
  const [signupSent, setSignupSent] = useState(false);
  const [resetSent, setResetSent] = useState(false);
  const strength = passwordStrength(password);

  // The query is read once, at mount.
  useEffect(() => {
    const query = new URLSearchParams(window.location.search);
    setMode(modeFromQuery(query.get('mode')));
    setReturnPath(safeReturnPath(query.get('next'), query.get('redirect'), window.location.origin));
  }, []);

  useEffect(() => {
    if (isAuthenticated && !isLoading) router.replace(returnPath);
  }, [isAuthenticated, isLoading, returnPath, router]);

  const clearErrors = () => {
    setPageError('');
    setFieldErrors(NO_FIELD_ERRORS);
  };

  const switchLoginSignup = () => {
    const next = mode === 'signup' ? 'login' : 'signup';
    setMode(next);
    clearErrors();
    setSignupSent(false);
    setTermsAccepted(false);
    setUsername('');
    window.history.replaceState(null, '', next === 'signup' ? '/login?mode=signup' : '/login');
  };

  const toMode = (next: LoginMode) => {
    setMode(next);
  };

  const submitForgot = async () => {
    setPageError('');
    setFieldErrors((errors) => ({ ...errors, email: '' }));
    setResetSent(false);
    const problem = emailError(email);
    if (problem) {
      setFieldErrors((errors) => ({ ...errors, email: problem }));
      return;
    }
    setBusy(true);
    try {
      const client = await loadClient();
      const { error } = await client.auth.resetPasswordForEmail(email, {
        redirectTo: `${window.location.origin}/auth/reset-password`,
      });
      if (error) setPageError(error.message);
      else setResetSent(true);
    } catch {
      setPageError('Failed to send reset email. Please try again.');
    } finally {
      setBusy(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (mode === 'forgot-password') {
      await submitForgot();
      return;
    }
    clearErrors();
    setSignupSent(false);
    const errors = validateFields(mode, { email, username, password, confirmPassword, termsAccepted });
    if (hasFieldErrors(errors)) {
      setFieldErrors(errors);
      return;
    }
    setBusy(true);
    if (mode === 'signup') {
      const result = await signup(email, password, username);
      setBusy(false);
      if (result.success) setSignupSent(true);
      else setPageError(signupErrorMessage(result.error || 'Signup failed'));
      return;
    }
    const result = await login(email, password);
    setBusy(false);
    if (result.success) router.replace(returnPath);
    else setPageError(loginErrorMessage(result.error || 'Login failed'));
  };

  const resendSignup = async () => {
    if (email === '') return;
    setBusy(true);
    const result = await signup(email, password);
    setBusy(false);
    if (result.success) setPageError('');
    else setPageError('Failed to resend email. Please try again.');
  };

  if (isLoading) {
    return (
      <div className="min-h-available flex flex-col items-center justify-center gap-3 bg-void">
        <Loader2 className="w-8 h-8 animate-spin text-accent-400" aria-label="Loading" role="img" />
        <p className="text-sm text-white/60">Loading...</p>
      </div>
    );
  }

  const [heading, subheading] = HEADINGS[mode];
  const [idleText, busyText] = SUBMIT_TEXT[mode];
  const showSignupPanel = signupSent;
  const showResetPanel = !signupSent && resetSent && mode === 'forgot-password';

  return (
    <div className="min-h-available bg-void flex flex-col">
      <header className="px-6 py-5">
        <Link href="/" className="inline-flex items-center gap-2 text-sm text-white/60 hover:text-white transition-colors">
          <ArrowLeft className="w-4 h-4" aria-hidden="true" />
          Back to home
        </Link>
      </header>
      <main className="flex-1 flex items-center justify-center px-4 pb-16">
        <Stack spacing={10} className="w-full max-w-[24rem]">
          <div className="space-y-2">
            <Heading as="h1" size="h2">
              {heading}
            </Heading>
            <Text size="body-sm" variant="secondary">
              {subheading}
            </Text>
          </div>

          {showSignupPanel && (
            <SentPanel
              title="Check your email"
              lead="We sent a confirmation link to "
              email={email}
              steps={['1. Check your inbox (and spam folder)', '2. Click the verification link', '3. Return here to sign in']}
              busy={busy}
              error={pageError}
              onResend={resendSignup}
              onBack={() => {
                setSignupSent(false);
                toMode('login');
              }}
            />
          )}

          {showResetPanel && (
            <SentPanel
              title="Reset link sent"
              lead="We sent a password reset link to "
              email={email}
              steps={['1. Check your inbox (and spam folder)', '2. Click the password reset link', '3. Set your new password']}
              busy={busy}
              onResend={() => void submitForgot()}
              onBack={() => {
                setResetSent(false);
                toMode('login');
              }}
            />
          )}

          {!showSignupPanel && !showResetPanel && (
            <form onSubmit={submit} noValidate>
              <Stack spacing={6}>
                {pageError && (
                  <div
                    role="alert"
                    className="flex items-start gap-2 rounded-xl border border-crimson-500/30 bg-crimson-500/10 px-4 py-3 text-sm text-crimson-400"
                  >
                    <AlertCircle className="w-4 h-4 mt-0.5 shrink-0" aria-hidden="true" />
                    <span>{pageError}</span>
                  </div>
                )}

                <FieldGroup id="email" label="Email address" required disabled={busy} error={fieldErrors.email}>
                  <Input
                    id="email"
                    type="email"
                    autoComplete="email"
                    placeholder="analyst@firm.com"
                    autoFocus
                    required
                    value={email}
                    onChange={(event) => setEmail(event.target.value)}
                    disabled={busy}
                  />
                </FieldGroup>

                {mode === 'signup' && (
                  <FieldGroup
                    id="username"
                    label="Username"
                    required
                    disabled={busy}
                    error={fieldErrors.username}
                    helperText="Letters, numbers, dashes, and underscores only"
                  >
                    <Input
                      id="username"
                      placeholder="your_username"
                      autoComplete="username"
                      required
                      value={username}
                      onChange={(event) => setUsername(event.target.value)}
                      disabled={busy}
                    />
                  </FieldGroup>
                )}

                {mode !== 'forgot-password' && (
                  <div>
                    <FieldGroup
                      id="password"
                      label="Password"
                      required
                      disabled={busy}
                      error={fieldErrors.password}
                      helperText={mode === 'signup' ? 'Must be at least 8 characters with letters and numbers' : undefined}
                    >
                      <Input
                        id="password"
                        type="password"
                        placeholder="••••••••"
                        autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
                        required
                        value={password}
                        onChange={(event) => setPassword(event.target.value)}
                        disabled={busy}
                      />
                    </FieldGroup>
                    {mode === 'signup' && strength && <StrengthMeter strength={strength} />}
                    {mode === 'login' && (
                      <div className="flex justify-end mt-2">
                        <button
                          type="button"
                          className="text-xs text-accent-400 hover:underline"
                          onClick={() => toMode('forgot-password')}
                        >
                          Forgot password?
                        </button>
                      </div>
                    )}
                  </div>
                )}

                {mode === 'signup' && (
                  <FieldGroup id="confirmPassword" label="Confirm password" required disabled={busy} error={fieldErrors.confirmPassword}>
                    <Input
                      id="confirmPassword"
                      type="password"
                      placeholder="••••••••"
                      autoComplete="new-password"
                      required
                      value={confirmPassword}
                      onChange={(event) => setConfirmPassword(event.target.value)}
                      disabled={busy}
                    />
                  </FieldGroup>
                )}

                {mode === 'signup' && (
                  <div>
                    <div className="flex items-start gap-2 text-sm text-white/70">
                      <input
                        id="terms"
                        type="checkbox"
                        className="mt-1 accent-[#4c7dff]"
                        checked={termsAccepted}
                        required
                        aria-required="true"
                        aria-invalid={fieldErrors.terms ? 'true' : undefined}
                        aria-describedby={fieldErrors.terms ? 'terms-error' : undefined}
                        disabled={busy}
                        onChange={(event) => {
                          setTermsAccepted(event.target.checked);
                          if (event.target.checked) setFieldErrors((errors) => ({ ...errors, terms: '' }));
                        }}
                      />
                      <span>
                        <label htmlFor="terms">I agree to the</label>{' '}
                        <Link href="/tos" className="text-accent-400 hover:underline">
                          Terms of Service
                        </Link>{' '}
                        and{' '}
                        <Link href="/docs/security" className="text-accent-400 hover:underline">
                          Privacy Policy
                        </Link>
                      </span>
                    </div>
                    {fieldErrors.terms && (
                      <p id="terms-error" role="alert" className="mt-1.5 text-xs text-crimson-400">
                        {fieldErrors.terms}
                      </p>
                    )}
                  </div>
                )}

                <Button type="submit" variant="primary" size="lg" fullWidth isLoading={busy} disabled={busy}>
                  {busy ? busyText : idleText}
                </Button>
              </Stack>
            </form>
          )}

          <div className="space-y-3 text-center text-sm text-white/60">
            {mode === 'forgot-password' ? (
              <p>
                Remember your password?{' '}
                <button type="button" className="text-accent-400 hover:underline" onClick={() => toMode('login')}>
                  Sign in
                </button>
              </p>
            ) : (
              <p>
                {mode === 'login' ? "Don't have an account?" : 'Already have an account?'}{' '}
                <button type="button" className="text-accent-400 hover:underline" onClick={switchLoginSignup}>
                  {mode === 'login' ? 'Sign up' : 'Sign in'}
                </button>
              </p>
            )}
            <p>
              Want to explore first?{' '}
              <Link href="/demo" className="text-accent-400 hover:underline">
                Try the demo
              </Link>
            </p>
          </div>
        </Stack>
      </main>
    </div>
  );
}
