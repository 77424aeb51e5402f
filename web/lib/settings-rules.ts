import { passwordStrength } from './login';
import { stripTrailingSlash } from './paths';

export const SETTINGS_HOME = '/app/settings/profile';

/** A settings entry is current only on its own path; a trailing slash is disregarded. */
export function isCurrentEntry(pathname: string | null, href: string): boolean {
  return pathname !== null && stripTrailingSlash(pathname) === stripTrailingSlash(href);
}

/** The username as typed, lower-cased and stripped of everything but a–z, 0–9, "-" and "_". */
export function filterUsername(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9_-]/g, '');
}

export const USERNAME_PATTERN = /^[a-z0-9-_]+$/;

export interface PasswordDrafts {
  current: string;
  next: string;
  confirm: string;
}

/** The first failing check of a password change, in the order the form reports them; "" when none. */
export function passwordChangeError({ current, next, confirm }: PasswordDrafts): string {
  if (current === '') return 'Current password is required';
  if (next === '') return 'New password is required';
  if (next.length < 8) return 'Password must be at least 8 characters';
  if (next === current) return 'New password must be different from current password';
  if (confirm !== next) return 'Passwords do not match';
  if (passwordStrength(next) === 'weak') return 'Please choose a stronger password';
  return '';
}
