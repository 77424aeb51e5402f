import { describe, expect, it } from 'vitest';
import {
  loginErrorMessage,
  modeFromQuery,
  passwordStrength,
  safeReturnPath,
  signupErrorMessage,
  validateFields,
  NO_FIELD_ERRORS,
} from '@/lib/login';

const ORIGIN = 'http://127.0.0.1:4000';

describe('return path', () => {
  it.each([
    ['/app/audits', null, '/app/audits'],
    ['/app/audits?tab=2#top', null, '/app/audits?tab=2#top'],
    [null, '/settings', '/settings'],
    ['/first', '/second', '/first'],
    [null, null, '/app'],
    ['', '/second', '/app'],
    ['//elsewhere', null, '/app'],
    ['/\\elsewhere', null, '/app'],
    ['https://evil.example/', null, '/app'],
    ['javascript:alert(1)', null, '/app'],
    ['app', null, '/app'],
    ['/\t/evil.example', null, '/app'],
    ['/\n/evil.example', null, '/app'],
    [' /x', null, '/app'],
    ['/x y', null, '/app'],
    ['/\u2028/evil.example', null, '/app'],
    ['/a\\b', null, '/app'],
    ['/%09/evil.example', null, '/%09/evil.example'],
    ['/%2F%2Fevil.example', null, '/%2F%2Fevil.example'],
    ['/./../x', null, '/x'],
  ])('next=%j redirect=%j gives %j', (next, redirect, expected) => {
    const path = safeReturnPath(next, redirect, ORIGIN);
    expect(path).toBe(expected);
    expect(new URL(path, ORIGIN).origin).toBe(ORIGIN);
  });
});

describe('mode from query', () => {
  it.each([
    ['signup', 'signup'],
    ['forgot-password', 'forgot-password'],
    ['other', 'login'],
    [null, 'login'],
    ['SIGNUP', 'login'],
  ])('%j selects %s', (value, mode) => expect(modeFromQuery(value)).toBe(mode));
});

describe('password strength', () => {
  it.each([
    ['', null],
    ['abcdefgh', 'weak'],
    ['Abc12', 'weak'],
    ['Abcdefgh1', 'medium'],
    ['Abcdefgh1!', 'medium'],
    ['Abcdefghij1!', 'strong'],
    ['abcdefghijkl', 'weak'],
    ['abcdefghijk1', 'medium'],
    ['Abcdefghijklé1', 'strong'],
    ['ÀÉÎÕÜàéîõü12', 'medium'],
  ])('%j is %s', (password, strength) => expect(passwordStrength(password)).toBe(strength));
});

const empty = { email: '', username: '', password: '', confirmPassword: '', termsAccepted: false };
const good = { email: 'ana@firm.com', username: 'ana_1', password: 'Secret123', confirmPassword: 'Secret123', termsAccepted: true };

describe('field validation', () => {
  it('tests every sign-up field at once', () => {
    expect(validateFields('signup', empty)).toEqual({
      email: 'Email is required',
      username: 'Username is required',
      password: 'Password is required',
      confirmPassword: 'Please confirm your password',
      terms: 'You must accept the terms to continue',
    });
  });

  it('tests only e-mail and password when signing in', () => {
    expect(validateFields('login', empty)).toEqual({ ...NO_FIELD_ERRORS, email: 'Email is required', password: 'Password is required' });
  });

  it.each([
    [{ email: 'ana' }, 'email', 'Please enter a valid email address'],
    [{ email: 'ana@firm' }, 'email', 'Please enter a valid email address'],
    [{ email: 'a na@firm.com' }, 'email', 'Please enter a valid email address'],
    [{ email: ' ana@firm.com' }, 'email', 'Please enter a valid email address'],
    [{ email: 'ana@@firm.com' }, 'email', 'Please enter a valid email address'],
    [{ email: 'a@b.c' }, 'email', ''],
    [{ username: 'ab' }, 'username', 'Username must be at least 3 characters'],
    [{ username: 'a b' }, 'username', 'Username can only contain letters, numbers, dashes, and underscores'],
    [{ username: 'ana.b' }, 'username', 'Username can only contain letters, numbers, dashes, and underscores'],
    [{ username: 'Ana-b_9' }, 'username', ''],
    [{ password: 'short1', confirmPassword: 'short1' }, 'password', 'Password must be at least 8 characters'],
    [{ password: '        ', confirmPassword: '        ' }, 'password', ''],
    [{ confirmPassword: 'Secret124' }, 'confirmPassword', 'Passwords do not match'],
    [{ termsAccepted: false }, 'terms', 'You must accept the terms to continue'],
  ])('%j gives %s error %j', (change, field, message) => {
    const errors = validateFields('signup', { ...good, ...change });
    expect(errors[field as keyof typeof errors]).toBe(message);
  });
});

describe('service error texts', () => {
  it.each([
    ['Invalid login credentials', 'Invalid email or password. Please check your credentials and try again.'],
    ['bad credentials', 'Invalid email or password. Please check your credentials and try again.'],
    ['Email not confirmed', 'Please verify your email address before signing in.'],
    ['invalid token', 'invalid token'],
    ['Network down', 'Network down'],
  ])('sign-in %j shows %j', (error, message) => expect(loginErrorMessage(error)).toBe(message));

  it.each([
    ['User already registered', 'This email is already registered. Try signing in instead.'],
    ['weak password given', 'Password does not meet security requirements. Use at least 8 characters.'],
    ['Password too short', 'Password too short'],
    ['Database error saving new user', 'Unable to create account. Please try again or contact support.'],
    ['Rate limit', 'Rate limit'],
  ])('sign-up %j shows %j', (error, message) => expect(signupErrorMessage(error)).toBe(message));
});
