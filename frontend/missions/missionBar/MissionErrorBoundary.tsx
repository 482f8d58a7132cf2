// Keeps a fault in a mission panel's drawing inside the bar: the message and a way to close.
import { Component, type ReactNode } from 'react';
import { useMissionStore } from '../../shell/missionStore';
import { theme } from '../../shell/theme';
import { thrownErrorText } from '../../shell/errorText';

interface State {
  message: string | null;
}

export class MissionErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { message: null };

  static getDerivedStateFromError(error: unknown): State {
    return { message: thrownErrorText(error) };
  }

  override render() {
    if (this.state.message === null) return this.props.children;
    return (
      <div role="alert" style={{ padding: 16, color: theme.error }}>
        <div style={{ fontWeight: 600 }}>Mission UI Error</div>
        <div style={{ color: theme.textMuted, fontSize: 12, margin: '6px 0 10px' }}>{this.state.message}</div>
        <button
          type="button"
          style={{ background: 'none', border: `1px solid ${theme.error}50`, color: theme.error, borderRadius: 6, padding: '4px 10px', cursor: 'pointer' }}
          onClick={() => {
            this.setState({ message: null });
            useMissionStore.getState().closeBar();
          }}
        >
          Close
        </button>
      </div>
    );
  }
}
