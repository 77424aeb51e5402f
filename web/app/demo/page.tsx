import { DemoPage } from '@/components/demo/DemoPage';

export default function Page() {
  return <DemoPage />;
}
