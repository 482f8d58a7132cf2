import { useEffect, useState } from 'react';
import { theme } from '../../shell/theme';
import { fieldLabelStyle, fieldSelectStyle } from '../fieldStyles';
import { requestWslStatus } from '../WslPanel';

export interface WslDistroSelectProps {
  value: string;
  onChange: (name: string) => void;
}

/** The WSL distribution chooser; each mounting reads the distributions afresh. */
export function WslDistroSelect({ value, onChange }: WslDistroSelectProps) {
  const [names, setNames] = useState<string[]>([]);
  useEffect(() => {
    let mounted = true;
    requestWslStatus()
      .then((answer) => {
        if (mounted && answer.ok) setNames(answer.data.distros.map((distro) => distro.name));
      })
      .catch(() => undefined);
    return () => {
      mounted = false;
    };
  }, []);
  return (
    <div style={{ marginTop: 10 }}>
      <label>
        <span style={fieldLabelStyle}>WSL Distro</span>
        <select
          data-testid="sandbox-wsl-distro"
          style={{ ...fieldSelectStyle, minWidth: 200, fontFamily: theme.fontMono }}
          value={value}
          onChange={(event) => onChange(event.target.value)}
        >
          <option value="">Select distro...</option>
          {names.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
      </label>
      {names.length === 0 && (
        <div style={{ marginTop: 6, fontSize: 11, color: theme.textMuted }}>
          No WSL distros detected. Install one from the Microsoft Store or run <code>wsl --install</code>.
        </div>
      )}
    </div>
  );
}
