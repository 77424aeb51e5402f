// Rules of the sign-in page, kept apart from the page so they can be checked case by case.

export type LoginMode = 'login' | 'signup' | 'forgot-password';
export type Strength = 'weak' | 'medium' | 'strong';

export const DEFAULT_RETURN_PATH = '/app';

export function modeFromQuery(value: string | null): LoginMode {
  return value === 'signup' || value === 'forgot-password' ? value : 'login';
}

// Control characters and white space anywhere make a return path unusable: browsers strip tabs
// and new lines from addresses, so "/\t/evil.example" would become "//evil.example".
const UNSAFE_CHARACTERS = /[\u0000-\u001f\u007f-\u009f\s\u200b-\u200f\u2028\u2029\ufeff]/;

/**
 * The return path after a sign-in: `next`, else `redirect`, else "/app". Only a path on the
 * page's own origin counts; the answer is the path as the address parser resolves it, so what is
 * navigated to is exactly what was checked.
 */
export function safeReturnPath(next: string | null, redirect: string | null, origin: string): string {
  const value = next ?? redirect;
  if (!value) return DEFAULT_RETURN_PATH;
  if (!value.startsWith('/') || value[1] === '/' || value[1] === '\\') return DEFAULT_RETURN_PATH;
  if (UNSAFE_CHARACTERS.test(value) || value.includes('\\')) return DEFAULT_RETURN_PATH;
  let url: URL;
  try {
    url = new URL(value, origin);
  } catch {
    return DEFAULT_RETURN_PATH;
  }
  if (url.origin !== new URL(origin).origin) return DEFAULT_RETURN_PATH;
  return `${url.pathname}${url.search}${url.hash}`;
}

export function passwordStrength(password: string): Strength | null {
  if (password === '') return null;
  let score = 0;
  if (password.length >= 8) score += 1;
  if (password.length >= 12) score += 1;
  if (/[a-z]/.test(password) && /[A-Z]/.test(password)) score += 1;
  if (/[0-9]/.test(password)) score += 1;
  if (/[^A-Za-z0-9]/.test(password)) score += 1;
  if (score <= 2) return 'weak';
  if (score <= 4) return 'medium';
  return 'strong';
}

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const USERNAME_PATTERN = /^[a-zA-Z0-9_-]+$/;

export function emailError(email: string): string {
  if (email === '') return 'Email is required';
  if (!EMAIL_PATTERN.test(email)) return 'Please enter a valid email address';
  return '';
}

export interface LoginFields {
  email: string;
  username: string;
  password: string;
  confirmPassword: string;
  termsAccepted: boolean;
}

export interface FieldErrors {
  email: string;
  username: string;
  password: string;
  confirmPassword: string;
  terms: string;
}

export const NO_FIELD_ERRORS: FieldErrors = { email: '', username: '', password: '', confirmPassword: '', terms: '' };

/** Every field of the mode is tested; each shows the first of its failures. */
export function validateFields(mode: 'login' | 'signup', fields: LoginFields): FieldErrors {
  const errors: FieldErrors = { ...NO_FIELD_ERRORS };
  errors.email = emailError(fields.email);
  if (mode === 'signup') {
    if (fields.username === '') errors.username = 'Username is required';
    else if (fields.username.length < 3) errors.username = 'Username must be at least 3 characters';
    else if (!USERNAME_PATTERN.test(fields.username))
      errors.username = 'Username can only contain letters, numbers, dashes, and underscores';
  }
  if (fields.password === '') errors.password = 'Password is required';
  else if (fields.password.length < 8) errors.password = 'Password must be at least 8 characters';
  if (mode === 'signup') {
    if (fields.confirmPassword === '') errors.confirmPassword = 'Please confirm your password';
    else if (fields.confirmPassword !== fields.password) errors.confirmPassword = 'Passwords do not match';
    if (!fields.termsAccepted) errors.terms = 'You must accept the terms to continue';
  }
  return errors;
}

export function hasFieldErrors(errors: FieldErrors): boolean {
  return Object.values(errors).some(Boolean);
}

export function loginErrorMessage(error: string): string {
  if (error.includes('Invalid') || error.includes('credentials'))
    return 'Invalid email or password. Please check your credentials and try again.';
  if (error.includes('Email not confirmed')) return 'Please verify your email address before signing in.';
  return error;
}

export function signupErrorMessage(error: string): string {
  if (error.includes('already registered')) return 'This email is already registered. Try signing in instead.';
  if (error.includes('password')) return 'Password does not meet security requirements. Use at least 8 characters.';
  if (error.includes('Database error')) return 'Unable to create account. Please try again or contact support.';
  return error;
}
