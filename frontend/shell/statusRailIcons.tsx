// Small line icons of the status rail, drawn in the colour they are given.

interface RailIconProps {
  color: string;
  size?: number;
}

/** The git mark: a diamond outline around a trunk with one branch. */
export function GitIcon({ color, size = 12 }: RailIconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color}
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      style={{ display: 'block' }}
      aria-hidden="true"
    >
      <path d="M12 2.5 21.5 12 12 21.5 2.5 12Z" />
      <path d="M8 6.5 12 10.5V15.5M12 10.5 15 13.5" />
      <circle cx={12} cy={10.5} r={1.4} fill={color} stroke="none" />
      <circle cx={12} cy={15.5} r={1.4} fill={color} stroke="none" />
      <circle cx={15} cy={13.5} r={1.4} fill={color} stroke="none" />
    </svg>
  );
}
