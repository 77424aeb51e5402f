import { DataProtocolPage } from '@/components/settings/StaticPages';

export default function Page() {
  return <DataProtocolPage />;
}
