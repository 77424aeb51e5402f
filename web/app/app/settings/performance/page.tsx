import { DiagnosticsPage } from '@/components/settings/DiagnosticsPage';

export default function Page() {
  return <DiagnosticsPage />;
}
