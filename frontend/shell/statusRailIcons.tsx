import type { ReactNode } from 'react';

export interface RailIconProps {
  color: string;
  size?: number;
}

function LineIcon({ color, size = 12, viewBox, children }: RailIconProps & { viewBox: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox={`0 0 ${viewBox} ${viewBox}`}
      fill="none"
      stroke={color}
      strokeWidth={viewBox / 10}
      strokeLinecap="round"
      strokeLinejoin="round"
      style={{ display: 'block', flexShrink: 0 }}
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

/** Two arrows circling each other. */
export function AutoIcon(props: RailIconProps) {
  return (
    <LineIcon {...props} viewBox={16}>
      <path d="M13 6.2A5.2 5.2 0 0 0 3.6 4.4" />
      <path d="M3.2 1.8v3h3" />
      <path d="M3 9.8a5.2 5.2 0 0 0 9.4 1.8" />
      <path d="M12.8 14.2v-3h-3" />
    </LineIcon>
  );
}

/** A lever on a base. */
export function ManualIcon(props: RailIconProps) {
  return (
    <LineIcon {...props} viewBox={16}>
      <path d="M2.5 13.5h11" />
      <path d="M5.5 13.5a2.5 2.5 0 0 1 5 0" />
      <path d="M8 11l3-7" />
      <circle cx="11.4" cy="3.2" r="1.4" />
    </LineIcon>
  );
}

/** A padlock. */
export function LockIcon(props: RailIconProps) {
  return (
    <LineIcon {...props} viewBox={16}>
      <rect x="3" y="7" width="10" height="7" rx="1.5" />
      <path d="M5.2 7V5a2.8 2.8 0 0 1 5.6 0v2" />
    </LineIcon>
  );
}

/** The git logo: a diamond holding a commit line with one branch. */
export function GitIcon(props: RailIconProps) {
  return (
    <LineIcon {...props} viewBox={24}>
      <path d="M12 2.2 21.8 12 12 21.8 2.2 12Z" />
      <path d="M8.4 5.8 12 9.4v6" />
      <path d="M12 9.4l3.2 3.2" />
      <circle cx="12" cy="16.4" r="1.2" />
      <circle cx="15.6" cy="13" r="1.2" />
    </LineIcon>
  );
}
