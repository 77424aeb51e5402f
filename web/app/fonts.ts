// The three families, one face per Unicode subset, from the locally installed woff2 files.
// One call per subset so that each face carries its unicode-range and the browser fetches only
// the subsets a page uses; only the Latin faces are preloaded. The font-variable classes and the
// metric-matched fallback faces live in globals.css (next/font would name them after the
// variables here, not after the family).
// The unicode ranges are those the @fontsource-variable packages publish for each subset file.
import localFont from "next/font/local";

const interCyrillicExt = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/inter/files/inter-cyrillic-ext-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Inter'" },
    { prop: "unicode-range", value: "U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const interCyrillic = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/inter/files/inter-cyrillic-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Inter'" },
    { prop: "unicode-range", value: "U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const interGreekExt = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/inter/files/inter-greek-ext-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Inter'" },
    { prop: "unicode-range", value: "U+1F00-1FFF" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const interGreek = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/inter/files/inter-greek-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Inter'" },
    { prop: "unicode-range", value: "U+0370-0377,U+037A-037F,U+0384-038A,U+038C,U+038E-03A1,U+03A3-03FF" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const interVietnamese = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/inter/files/inter-vietnamese-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Inter'" },
    { prop: "unicode-range", value: "U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,U+0323,U+0329,U+1EA0-1EF9,U+20AB" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const interLatinExt = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/inter/files/inter-latin-ext-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Inter'" },
    { prop: "unicode-range", value: "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C4,U+2113,U+2C60-2C7F,U+A720-A7FF" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const interLatin = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Inter'" },
    { prop: "unicode-range", value: "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD" },
  ],
  display: "swap",
  preload: true,
  adjustFontFallback: false,
});
const jetbrainsMonoCyrillicExt = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-cyrillic-ext-wght-normal.woff2", weight: "400 600", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'JetBrains Mono'" },
    { prop: "unicode-range", value: "U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const jetbrainsMonoCyrillic = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-cyrillic-wght-normal.woff2", weight: "400 600", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'JetBrains Mono'" },
    { prop: "unicode-range", value: "U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const jetbrainsMonoGreek = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-greek-wght-normal.woff2", weight: "400 600", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'JetBrains Mono'" },
    { prop: "unicode-range", value: "U+0370-0377,U+037A-037F,U+0384-038A,U+038C,U+038E-03A1,U+03A3-03FF" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const jetbrainsMonoVietnamese = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-vietnamese-wght-normal.woff2", weight: "400 600", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'JetBrains Mono'" },
    { prop: "unicode-range", value: "U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,U+0323,U+0329,U+1EA0-1EF9,U+20AB" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const jetbrainsMonoLatinExt = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-ext-wght-normal.woff2", weight: "400 600", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'JetBrains Mono'" },
    { prop: "unicode-range", value: "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const jetbrainsMonoLatin = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2", weight: "400 600", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'JetBrains Mono'" },
    { prop: "unicode-range", value: "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD" },
  ],
  display: "swap",
  preload: true,
  adjustFontFallback: false,
});
const spaceGroteskVietnamese = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/space-grotesk/files/space-grotesk-vietnamese-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Space Grotesk'" },
    { prop: "unicode-range", value: "U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,U+0323,U+0329,U+1EA0-1EF9,U+20AB" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const spaceGroteskLatinExt = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/space-grotesk/files/space-grotesk-latin-ext-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Space Grotesk'" },
    { prop: "unicode-range", value: "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF" },
  ],
  display: "swap",
  preload: false,
  adjustFontFallback: false,
});
const spaceGroteskLatin = localFont({
  src: [{ path: "../node_modules/@fontsource-variable/space-grotesk/files/space-grotesk-latin-wght-normal.woff2", weight: "400 700", style: "normal" }],
  declarations: [
    { prop: "font-family", value: "'Space Grotesk'" },
    { prop: "unicode-range", value: "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD" },
  ],
  display: "swap",
  preload: true,
  adjustFontFallback: false,
});

export const fontFaces = [interCyrillicExt, interCyrillic, interGreekExt, interGreek, interVietnamese, interLatinExt, interLatin, jetbrainsMonoCyrillicExt, jetbrainsMonoCyrillic, jetbrainsMonoGreek, jetbrainsMonoVietnamese, jetbrainsMonoLatinExt, jetbrainsMonoLatin, spaceGroteskVietnamese, spaceGroteskLatinExt, spaceGroteskLatin];

// Set on the root element; each defines one of --font-sans, --font-mono and --font-display.
export const fontVariableClasses = "font-variable-sans font-variable-mono font-variable-display";
