// The GitHub connection of this device: connected by GitHub's device authorisation, disconnected,
// and the connected account's repositories offered as projects.
import { type CSSProperties, useCallback, useEffect, useRef, useState } from 'react';
import { GitHubMark } from '../../shell/account/GitHubMark';
import { authCompleteEvent, openGitHubReposEvent } from '../../shell/pageEvents';
import { asRecord } from '../../shell/records/fields';
import { type GitHubConnection, readGitHubConnection } from '../../shell/records/gitHubRecords';
import { theme } from '../../shell/theme';
import { errorOfAnswer } from '../account/accountModel';
import { rowButtonStyle } from '../remoteHosts/dialogStyles';
import { Spinner } from '../SettingsControls';
import { SettingsSection } from '../SettingsSection';
import { GitHubDeviceDialog } from './GitHubDeviceDialog';
import {
  disconnectFailedText,
  expiredText,
  fetchGitHubConnection,
  getGitHubConnection,
  gitHubFailureText,
  type GitHubDeviceCode,
  notConnected,
  openGitHubReposDelayMs,
  pollPeriodMs,
  postGitHubDevicePoll,
  postGitHubDeviceStart,
  postGitHubDisconnect,
  readDeviceCode,
  startFailedText,
  takeOpenGitHubReposFlag,
} from './gitHubModel';
import { SettingsRepoBrowser } from './SettingsRepoBrowser';
import { answerErrorText } from '../../shell/errorText';

const styles = {
  checking: { display: 'flex', alignItems: 'center', gap: 8, fontSize: 12, color: theme.textMuted },
  account: { display: 'flex', alignItems: 'center', gap: 12 },
  avatar: { width: 28, height: 28, borderRadius: '50%', flexShrink: 0 },
  login: { fontSize: 13, fontWeight: 600 },
  name: { fontSize: 11, color: theme.textMuted },
  connected: { fontSize: 10, fontWeight: 700, color: theme.success, letterSpacing: '0.04em' },
  actions: { display: 'flex', gap: 8, marginLeft: 'auto' },
  disconnect: { ...rowButtonStyle, color: theme.error, borderColor: `${theme.error}55` },
  note: { margin: '12px 0 0', fontSize: 11, color: theme.textDim },
  line: { margin: '0 0 12px', fontSize: 12, color: theme.textMuted, lineHeight: 1.5 },
  connect: { ...rowButtonStyle, display: 'inline-flex', alignItems: 'center', gap: 8, padding: '8px 14px', fontSize: 12, fontWeight: 600 },
  error: { marginTop: 8, fontSize: 11, color: theme.error },
} satisfies Record<string, CSSProperties>;

const connectedSubtitle = 'Repository access is active. Create PRs, browse repos, and track issues.';
const notConnectedSubtitle = 'Connect GitHub for repository access -- create PRs, browse repos, and track issues.';

export function GitHubSection() {
  const [connection, setConnection] = useState<GitHubConnection | null>(null);
  const [checking, setChecking] = useState(true);
  const [deviceCode, setDeviceCode] = useState<GitHubDeviceCode | null>(null);
  const [polling, setPolling] = useState(false);
  const [connectError, setConnectError] = useState<string | null>(null);
  const [disconnecting, setDisconnecting] = useState(false);
  const [disconnectError, setDisconnectError] = useState<string | null>(null);
  const [browserOpen, setBrowserOpen] = useState(false);
  const pollTimer = useRef<ReturnType<typeof setInterval>>(undefined);
  const mounted = useRef(true);
  const latestConnection = useRef<GitHubConnection | null>(null);
  latestConnection.current = connection;

  const stopPolling = useCallback(() => {
    clearInterval(pollTimer.current);
    pollTimer.current = undefined;
    setPolling(false);
    setDeviceCode(null);
  }, []);

  useEffect(() => {
    mounted.current = true;
    const wanted = takeOpenGitHubReposFlag();
    const opened = Date.now();
    void fetchGitHubConnection().then((read) => {
      if (!mounted.current) return;
      const settled = read ?? notConnected;
      setConnection(settled);
      setChecking(false);
      if (!wanted) return;
      // A request made before the view opened is served once the first read says who is connected.
      setTimeout(() => {
        if (mounted.current && settled.connected) setBrowserOpen(true);
      }, Math.max(0, opened + openGitHubReposDelayMs - Date.now()));
    });
    const reread = () =>
      void fetchGitHubConnection().then((read) => {
        if (mounted.current && read) setConnection(read);
      });
    const openBrowser = () => {
      if (latestConnection.current?.connected) setBrowserOpen(true);
    };
    window.addEventListener(authCompleteEvent, reread);
    window.addEventListener(openGitHubReposEvent, openBrowser);
    return () => {
      mounted.current = false;
      clearInterval(pollTimer.current);
      window.removeEventListener(authCompleteEvent, reread);
      window.removeEventListener(openGitHubReposEvent, openBrowser);
    };
  }, []);

  const pollOnce = async (code: GitHubDeviceCode) => {
    let status: unknown;
    let answer: unknown;
    try {
      const response = await postGitHubDevicePoll(code.device_code);
      const body = asRecord(await response.json()) ?? {};
      status = body.status;
      answer = body;
    } catch {
      return;
    }
    // A poll answered after the flow ended, or for an earlier flow, changes nothing.
    if (!mounted.current || pollTimer.current === undefined) return;
    if (status === 'complete') {
      stopPolling();
      try {
        const response = await getGitHubConnection();
        const read = response.ok ? readGitHubConnection(await response.json()) : notConnected;
        if (mounted.current) setConnection(read);
      } catch {
        if (mounted.current) setConnection({ connected: true });
      }
    } else if (status === 'expired' || status === 'error') {
      stopPolling();
      setConnectError(answerErrorText(answer, expiredText));
    }
  };

  const startGitHubDeviceFlow = async () => {
    setConnectError(null);
    let code: GitHubDeviceCode;
    try {
      const response = await postGitHubDeviceStart();
      if (!response.ok) {
        setConnectError(startFailedText);
        return;
      }
      code = readDeviceCode(await response.json());
    } catch (failure) {
      setConnectError(gitHubFailureText(failure));
      return;
    }
    if (!mounted.current) return;
    setDeviceCode(code);
    setPolling(true);
    clearInterval(pollTimer.current);
    // Polls do not wait for each other's answers.
    pollTimer.current = setInterval(() => void pollOnce(code), pollPeriodMs(code.interval));
  };

  // Only a sidecar that forgot the token has disconnected the account; anything else says so.
  const disconnect = async () => {
    setDisconnecting(true);
    setDisconnectError(null);
    try {
      const response = await postGitHubDisconnect();
      if (response.ok) setConnection(notConnected);
      else setDisconnectError((await errorOfAnswer(response)) ?? disconnectFailedText);
    } catch {
      setDisconnectError(disconnectFailedText);
    }
    setDisconnecting(false);
  };

  const isConnected = !checking && connection?.connected === true;
  return (
    <SettingsSection data-section="github" title="GitHub" subtitle={isConnected ? connectedSubtitle : notConnectedSubtitle}>
      {checking ? (
        <div style={styles.checking}>
          <Spinner />
          Checking connection...
        </div>
      ) : isConnected && connection ? (
        <div data-testid="github-connected">
          <div style={styles.account}>
            {connection.avatar_url && <img src={connection.avatar_url} alt="" style={styles.avatar} />}
            <div>
              <div style={styles.login} data-testid="github-login">
                {connection.login ?? 'Connected'}
              </div>
              {connection.name && <div style={styles.name}>{connection.name}</div>}
            </div>
            <span style={styles.connected}>CONNECTED</span>
            <div style={styles.actions}>
              <button type="button" style={rowButtonStyle} onClick={() => setBrowserOpen(true)}>
                Browse Repos
              </button>
              <button type="button" style={styles.disconnect} disabled={disconnecting} onClick={() => void disconnect()}>
                {disconnecting ? 'Disconnecting...' : 'Disconnect'}
              </button>
            </div>
          </div>
          {disconnectError && (
            <div style={styles.error} role="alert">
              {disconnectError}
            </div>
          )}
          <p style={styles.note}>Kestrune has repository access. Revoke anytime from GitHub Settings &gt; Applications.</p>
        </div>
      ) : (
        <div data-testid="github-not-connected">
          <p style={styles.line}>
            Connect a GitHub account on this device for repository access. This authorizes Kestrune to create PRs, browse
            repos, and track issues on your behalf.
          </p>
          <button
            type="button"
            style={{ ...styles.connect, opacity: deviceCode ? 0.5 : 1, cursor: deviceCode ? 'wait' : 'pointer' }}
            disabled={deviceCode !== null}
            onClick={() => void startGitHubDeviceFlow()}
          >
            <GitHubMark />
            Connect GitHub for Repo Access
          </button>
          {connectError && (
            <div style={styles.error} role="alert">
              {connectError}
            </div>
          )}
        </div>
      )}
      {deviceCode && <GitHubDeviceDialog code={deviceCode} polling={polling} onCancel={stopPolling} />}
      {browserOpen && <SettingsRepoBrowser onClose={() => setBrowserOpen(false)} />}
    </SettingsSection>
  );
}

