import { IdentityPage } from '@/components/settings/IdentityPage';

export default function Page() {
  return <IdentityPage />;
}
