export default function HealthPage() {
  return <div>OK</div>;
}
