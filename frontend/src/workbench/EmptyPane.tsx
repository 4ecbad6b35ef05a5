// What a pane shows while its module is not part of this build.
export function EmptyPane({ label }: { label: string }) {
  return <div className="xq-empty-pane" role="region" aria-label={label} />;
}
