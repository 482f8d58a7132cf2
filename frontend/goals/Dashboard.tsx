// The home view: the activity strip over the dashboard workspace.
import type { CSSProperties } from 'react';
import { navigateEvent } from '../shell/pageEvents';
import { ActivityStrip } from './dashboard/ActivityStrip';
import { DashboardWorkspace } from './dashboard/DashboardWorkspace';

// The view's heading for assistive technology; the greeting is what the eye reads.
const visuallyHidden: CSSProperties = {
  position: 'absolute',
  width: 1,
  height: 1,
  margin: -1,
  padding: 0,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
  whiteSpace: 'nowrap',
  border: 0,
};

// The shell's key handler takes a synthetic Cmd+N as Ctrl+N and toggles Quick Launch.
function launchQuick() {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', metaKey: true }));
}

function navigate(view: string) {
  window.dispatchEvent(new CustomEvent(navigateEvent, { detail: view }));
}

export default function Dashboard() {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <h1 style={visuallyHidden}>Dashboard</h1>
      <ActivityStrip />
      <div style={{ flex: 1, minHeight: 0, overflow: 'hidden' }}>
        <DashboardWorkspace onLaunchQuick={launchQuick} onNavigate={navigate} />
      </div>
    </div>
  );
}
