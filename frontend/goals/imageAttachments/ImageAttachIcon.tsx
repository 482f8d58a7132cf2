import { theme } from '../../shell/theme';

/** A camera outline: in the accent colour while pictures are attached. */
export function ImageAttachIcon({ active }: { active: boolean }) {
  const stroke = active ? theme.accent : 'currentColor';
  return (
    <svg width={16} height={16} viewBox="0 0 16 16" fill="none" aria-hidden="true">
      <rect x={1} y={3} width={14} height={10} rx={2} stroke={stroke} strokeWidth={1.3} />
      <circle cx={8} cy={8} r={2.5} stroke={stroke} strokeWidth={1.3} />
      <rect x={4} y={1} width={8} height={3} rx={1} stroke={stroke} strokeWidth={1.3} />
    </svg>
  );
}
