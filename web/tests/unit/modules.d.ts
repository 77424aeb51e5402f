declare module '@/scripts/serve-rules.mjs';
declare module '@/settings.mjs';
