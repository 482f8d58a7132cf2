import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useEventStreamStore } from '../../shell/eventStream';
import { installBridge, removeBridge } from '../../shell/testBridge';
import { FakeSocket, installFakeSocket } from '../../shell/testSocket';
import LearnPanel from './LearnPanel';
import { positionKey } from './learningCommentary';

function stdout(runId: string, data: string) {
  act(() => FakeSocket.latest().receive({ type: 'agent:stdout', runId, data }));
}

beforeEach(() => {
  installFakeSocket();
  localStorage.clear();
  useEventStreamStore.getState().connect('ws://127.0.0.1:1/ws');
  FakeSocket.latest().open();
});

afterEach(() => {
  useEventStreamStore.getState().disconnect();
  removeBridge();
  window.history.replaceState(null, '', '/');
});

describe('LearnPanel', () => {
  it('keeps reading output while hidden and shows it once visible', () => {
    const { container, rerender } = render(<LearnPanel visible={false} />);
    stdout('run-7', '**What You Are Building**: A greeting\n**Approach**: One file');
    expect(container).toBeEmptyDOMElement();
    rerender(<LearnPanel visible />);
    expect(screen.getByTestId('learn-panel-main')).toHaveTextContent('A greeting');
    expect(screen.getByTestId('learn-panel-approach')).toHaveTextContent('> One file');
    expect(screen.getByTestId('learn-panel-status')).toHaveTextContent('AGENT_COMMENTARY // BUILDING');
    expect(screen.getByTestId('learn-panel-active')).toHaveTextContent('TASK_RUN-7');
    act(() => FakeSocket.latest().receive({ type: 'agent:complete', runId: 'run-7' }));
    expect(screen.getByTestId('learn-panel-status')).toHaveTextContent('COMPLETE');
  });

  it('stays idle on output without headings', () => {
    render(<LearnPanel visible />);
    stdout('run-1', 'Just working.\n');
    expect(screen.getByTestId('learn-panel')).toHaveTextContent('LEARNING MODE ACTIVE -- waiting for agent activity.');
    expect(screen.getByTestId('learn-panel')).toHaveTextContent('Drag the dots to move · Ctrl+L to close');
  });

  it('stores the dragged place, held inside the window', () => {
    render(<LearnPanel visible />);
    fireEvent.mouseDown(screen.getByTestId('learn-panel-drag-handle'), { clientX: 10, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 99_999, clientY: 40 });
    fireEvent.mouseUp(window);
    const stored = { x: window.innerWidth - 600, y: 30 };
    expect(JSON.parse(localStorage.getItem(positionKey) ?? 'null')).toEqual(stored);
    expect(screen.getByTestId('learn-panel')).toHaveStyle({ left: `${stored.x}px`, top: '30px' });
  });

  it('pops out through the host with the page address, and offers no pop out in the learning window', () => {
    const invoke = installBridge(async () => null);
    window.history.replaceState(null, '', '/app/index.html?view=x#top');
    const { unmount } = render(<LearnPanel visible />);
    fireEvent.click(screen.getByTestId('learn-panel-popout-btn'));
    expect(invoke).toHaveBeenCalledWith('open_learning_window', { sidecarUrl: `${window.location.origin}/app/index.html` });
    unmount();
    window.history.replaceState(null, '', '/?panel=learning');
    render(<LearnPanel visible />);
    expect(screen.queryByTestId('learn-panel-popout-btn')).toBeNull();
  });
});
