import { OrganizationPage } from '@/components/settings/OrganizationPage';

export default function Page() {
  return <OrganizationPage />;
}
