import type { Metadata } from 'next';

export const metadata: Metadata = {
  title: { absolute: '404: This page could not be found.' },
  robots: { index: false },
};

const FONT_STACK =
  'system-ui,"Segoe UI",Roboto,Helvetica,Arial,sans-serif,"Apple Color Emoji","Segoe UI Emoji"';

// The framework's plain not-found look, light or dark after the system's preference.
const STYLE =
  'body{color:#000;background:#fff;margin:0}.next-error-h1{border-right:1px solid rgba(0,0,0,.3)}' +
  '@media (prefers-color-scheme:dark){body{color:#fff;background:#000}.next-error-h1{border-right:1px solid rgba(255,255,255,.3)}}';

export default function NotFound() {
  return (
    <div
      style={{
        fontFamily: FONT_STACK,
        height: 'var(--available-height)',
        textAlign: 'center',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
      }}
    >
      <div>
        <style dangerouslySetInnerHTML={{ __html: STYLE }} />
        <h1
          className="next-error-h1"
          style={{
            display: 'inline-block',
            margin: '0 20px 0 0',
            padding: '0 23px 0 0',
            fontSize: 24,
            fontWeight: 500,
            verticalAlign: 'top',
            lineHeight: '49px',
            letterSpacing: 'normal',
          }}
        >
          404
        </h1>
        <div style={{ display: 'inline-block' }}>
          <h2 style={{ fontSize: 14, fontWeight: 400, lineHeight: '49px', margin: 0, letterSpacing: 'normal' }}>
            This page could not be found.
          </h2>
        </div>
      </div>
    </div>
  );
}
