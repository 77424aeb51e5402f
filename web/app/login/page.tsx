import { LoginPage } from './LoginPage';

export default function Page() {
  return <LoginPage />;
}
