import { SecurityPage } from '@/components/settings/SecurityPage';

export default function Page() {
  return <SecurityPage />;
}
