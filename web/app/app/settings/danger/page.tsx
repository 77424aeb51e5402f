import { DangerZonePage } from '@/components/settings/StaticPages';

export default function Page() {
  return <DangerZonePage />;
}
