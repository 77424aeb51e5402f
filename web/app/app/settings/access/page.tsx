import { AccessPage } from '@/components/settings/StaticPages';

export default function Page() {
  return <AccessPage />;
}
