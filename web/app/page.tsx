export default function LandingPage() {
  return <div>landing</div>;
}
