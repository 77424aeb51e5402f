// The sign-in page of the web export against the real local service, in Debian's Chromium
// through the web interface's browser harness. The page talks to the hosted-service address it
// was built with; those requests are carried to a service started here, on the suite's
// database. Prints one line per test and closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { authOrigin, settings, testList } from '../../../web/tests/browser/browser.mjs';
import { carryToService, quote, runServiceSuite, signInContextProbe, sql, startService } from '../../../web/tests/browser/local-service.mjs';


const { tests, test } = testList();

let server;
let browser;
let service;

// The suite's service signs a new account in at once; `target` may name another service.
async function openPage(target = service) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript(signInContextProbe);
  await carryToService(context, { pageOrigin: server.url, authOrigin, serviceUrl: target.url });
  return { context, page: await context.newPage() };
}

// Fills and sends the sign-up form for a new address; answers the address and the password.
async function submitSignUp(page) {
  const tag = randomBytes(4).toString('hex');
  const email = `signup.${tag}@example.com`;
  await page.goto(`${server.url}/login/?mode=signup&next=/app/audits`);
  await page.getByRole('heading', { name: 'Create your account' }).waitFor();
  await page.locator('#email').fill(email);
  await page.locator('#username').fill(`new_${tag}`);
  await page.locator('#password').fill('Str0ng-pass!');
  await page.locator('#confirmPassword').fill('Str0ng-pass!');
  await page.locator('form input[type="checkbox"]').check();
  await page.locator('form button[type="submit"]').click();
  return { email, username: `new_${tag}`, password: 'Str0ng-pass!' };
}

// `metadata` joins the user metadata of the new account.
async function account(metadata = {}) {
  const tag = randomBytes(4).toString('hex');
  const email = `browser.${tag}@example.com`;
  const password = `Pw-${tag}-123`;
  const response = await fetch(`${service.url}/auth/v1/signup`, {
    method: 'POST',
    headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password, data: { username: `b_${tag}`, account_type: 'individual', ...metadata } }),
  });
  assert.equal(response.status, 200);
  return { email, password };
}

// The session cookie of the client library, whole or one numbered chunk of it.
const sessionCookieName = /^sb-.+-auth-token(?:\.(\d+))?$/;

const hasSessionCookie = async (context) => (await context.cookies()).some((cookie) => sessionCookieName.test(cookie.name));

// The session the page keeps in its cookies, its chunks joined in order.
async function cookieSession(context) {
  const chunks = (await context.cookies())
    .map((cookie) => ({ ...cookie, part: sessionCookieName.exec(cookie.name) }))
    .filter((cookie) => cookie.part)
    .sort((a, b) => Number(a.part[1] ?? 0) - Number(b.part[1] ?? 0));
  const joined = chunks.map((cookie) => cookie.value).join('');
  assert.ok(joined.startsWith('base64-'), `session cookie ${joined.slice(0, 20)}`);
  return { names: chunks.map((cookie) => cookie.name), session: JSON.parse(Buffer.from(joined.slice(7), 'base64url')) };
}

const signInState = (page) =>
  page.waitForFunction(() => {
    const value = window.__signInContext();
    return value && !value.isLoading && { isAuthenticated: value.isAuthenticated, email: value.user?.email ?? null };
  }).then((handle) => handle.jsonValue());

test('with e-mail confirmation off, sign-up through the form creates the account and signs it in', async () => {
  const { context, page } = await openPage();
  const { email, password } = await submitSignUp(page);
  await page.waitForURL((url) => url.pathname.startsWith('/app/audits'));
  assert.ok(await hasSessionCookie(context));
  const again = await fetch(`${service.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
  assert.equal(again.status, 200);
  await context.close();
});

test('with e-mail confirmation on, sign-up shows the sent panel and only a mailed link signs in, its own account even through another\'s claim', async () => {
  const confirming = await startService(server.url, {
    anonKey: settings.SUPABASE_ANON_KEY,
    name: 'confirming',
    settings: { MORV_BACKEND_EMAIL_CONFIRMATION: 'on', MORV_BACKEND_SITE_URL: server.url },
  });
  const { context, page } = await openPage(confirming);
  try {
    const { email, username, password } = await submitSignUp(page);
    await page.getByText('Check your email').waitFor();
    await page.getByText(email).waitFor();
    assert.equal(await hasSessionCookie(context), false);
    const signupMails = async () => (await confirming.outbox()).filter((entry) => entry.to === email);

    // "Resend email" mails a new link to the same sign-up: it confirms the username chosen
    // although the resend sends none. Nothing is an account, nor holds the name, until then.
    await page.getByRole('button', { name: 'Resend email' }).click();
    for (let wait = 0; wait < 100 && (await signupMails()).length < 2; wait += 1) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const [first, mail] = await signupMails();
    assert.equal(mail?.type, 'signup');
    assert.match(mail.text, /If you did not sign up, ignore this e-mail/);
    const accounts = `select count(*) from auth.users where email = ${quote(email)}`;
    assert.equal(await sql(accounts), '0');

    await page.getByRole('button', { name: 'Back to login' }).click();
    await page.getByRole('heading', { name: 'Sign in to MORV' }).waitFor();
    await page.locator('form button[type="submit"]').click();
    await page.getByText('Please verify your email address before signing in.').waitFor();

    // Someone else signs the address up with a password and a flow of its own, and the newest
    // mail, theirs, is the one opened. Its link hands the page a code, which the page's client
    // exchanges with the verifier it kept in its cookies at sign-up: that makes the page's own
    // account, with its own password and username.
    const foreign = await fetch(`${confirming.url}/auth/v1/signup`, {
      method: 'POST',
      headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
      body: JSON.stringify({
        email,
        password: 'Other-pass-1',
        data: { username },
        code_challenge: randomBytes(32).toString('base64url'),
        code_challenge_method: 's256',
      }),
    });
    assert.equal(foreign.status, 200);
    for (let wait = 0; wait < 100 && (await signupMails()).length < 3; wait += 1) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const others = (await signupMails())[2];
    assert.ok(others, 'the other sign-up was mailed');
    const opened = await fetch(others.link, { redirect: 'manual' });
    assert.equal(opened.status, 303);
    const landing = new URL(opened.headers.get('location'));
    assert.equal(landing.origin, server.url);
    assert.ok(landing.searchParams.get('code'));
    await page.goto(landing.href);
    assert.deepEqual(await signInState(page), { isAuthenticated: true, email });
    assert.ok(await hasSessionCookie(context));
    assert.equal(await sql(`select p.username from public.profiles p join auth.users u on u.id = p.id where u.email = ${quote(email)}`), username);
    // The account is made: the page's own links have ended with every other claim.
    for (const ended of [first, mail]) {
      assert.equal((await fetch(ended.link, { redirect: 'manual' })).headers.get('location').includes('error='), true);
    }

    await page.goto(`${server.url}/login/?next=/app/audits`);
    await page.waitForURL((url) => url.pathname.startsWith('/app/audits'));
    const signIn = await fetch(`${confirming.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password }),
    });
    assert.equal(signIn.status, 200);
    const othersSignIn = await fetch(`${confirming.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password: 'Other-pass-1' }),
    });
    assert.equal(othersSignIn.status, 400);
  } finally {
    await context.close();
    await confirming.stop();
  }
});

test('a wrong password shows the mapped message; the right one signs in and survives a reload', async () => {
  const { email, password } = await account();
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?next=/app/audits`);
  await page.locator('#email').fill(email);
  await page.locator('#password').fill('Wrong-password-1');
  await page.locator('form button[type="submit"]').click();
  await page.getByText('Invalid email or password. Please check your credentials and try again.').waitFor();
  await page.locator('#password').fill(password);
  await page.locator('form button[type="submit"]').click();
  await page.waitForURL((url) => url.pathname.startsWith('/app/audits'));
  assert.ok(await hasSessionCookie(context));
  // A new document on the same cookies knows the user: the page sends them straight on.
  await page.goto(`${server.url}/login/?next=/app/audits`);
  await page.waitForURL((url) => url.pathname.startsWith('/app/audits'));
  await context.close();
});

test('the reset request reaches the outbox with the reset page of the page origin', async () => {
  const { email } = await account();
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/?mode=forgot-password`);
  await page.locator('#email').fill(email);
  await page.locator('form button[type="submit"]').click();
  await page.getByText('Reset link sent').waitFor();
  const mail = (await service.outbox()).filter((entry) => entry.to === email);
  assert.equal(mail.length, 1);
  assert.equal(mail[0].redirect_to, `${server.url}/auth/reset-password`);
  await context.close();
});

test('sign-out through the sign-in context ends the session on the service and clears every cookie chunk', async () => {
  // A long profile text makes the session too big for one cookie.
  const { email, password } = await account({ about: 'x'.repeat(3000) });
  const { context, page } = await openPage();
  await page.goto(`${server.url}/login/`);
  await page.locator('#email').fill(email);
  await page.locator('#password').fill(password);
  await page.locator('form button[type="submit"]').click();
  await page.waitForURL((url) => url.pathname.startsWith('/app'));
  await page.reload();
  assert.deepEqual(await signInState(page), { isAuthenticated: true, email });
  const { names, session } = await cookieSession(context);
  assert.ok(names.length > 1, `chunked: ${names}`);
  assert.equal(session.user.email, email);

  const signedOut = page.waitForResponse((response) => new URL(response.url()).pathname === '/auth/v1/logout');
  await page.evaluate(() => window.__signInContext().logout());
  assert.equal((await signedOut).status(), 204);
  await page.getByRole('heading', { name: 'Sign in to MORV' }).waitFor();
  assert.equal(new URL(page.url()).pathname.replace(/\/$/, ''), '/login');
  assert.deepEqual(await signInState(page), { isAuthenticated: false, email: null });
  assert.deepEqual((await context.cookies()).filter((cookie) => cookie.name.startsWith('sb-')), []);
  await page.reload();
  assert.deepEqual(await signInState(page), { isAuthenticated: false, email: null });

  const refreshed = await fetch(`${service.url}/auth/v1/token?grant_type=refresh_token`, {
    method: 'POST',
    headers: { apikey: settings.SUPABASE_ANON_KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: session.refresh_token }),
  });
  assert.equal(refreshed.status, 400);
  assert.equal((await refreshed.json()).code, 'refresh_token_not_found');
  const user = await fetch(`${service.url}/auth/v1/user`, {
    headers: { apikey: settings.SUPABASE_ANON_KEY, Authorization: `Bearer ${session.access_token}` },
  });
  assert.equal(user.status, 403);
  await context.close();
});

await runServiceSuite(tests, 'backend', (running) => ({ server, service, browser } = running));
