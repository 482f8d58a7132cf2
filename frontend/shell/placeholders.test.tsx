// Until their views are built, the modules the shell draws are placeholders that say so, keep
// the props they will have, and load on demand like the real ones.
import { fireEvent, render, screen } from '@testing-library/react';
import type { ComponentType } from 'react';
import { describe, expect, it, vi } from 'vitest';

type AnyComponent = ComponentType<Record<string, unknown>>;

const views: Array<[string, () => Promise<{ default: AnyComponent }>, string]> = [
  ['Dashboard', () => import('../goals/Dashboard'), 'Dashboard'],
  ['Floor', () => import('../missions/Floor'), 'Floor'],
  ['Floor3DCommandCenter', () => import('../missions/Floor3DCommandCenter'), '3D Floor'],
  ['Agentflow', () => import('../missions/Agentflow'), 'Agent Flow'],
  ['Sessions', () => import('../missions/Sessions'), 'Sessions'],
  ['Vault', () => import('../settings/Vault'), 'Vault'],
  ['Security', () => import('../settings/Security'), 'Security'],
  ['Plans', () => import('../settings/Plans'), 'Plans'],
  ['Papers', () => import('../settings/Papers'), 'Papers'],
];

describe('placeholder views', () => {
  it.each(views)('%s says it comes later', async (_name, load, title) => {
    const { default: View } = await load();
    render(<View />);
    expect(screen.getByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.getByTestId('view-placeholder')).toHaveTextContent('comes in a later version');
    // The first import of a view with the Markdown renderer behind it is slow on a busy machine.
  }, 20000);

  it('keep the props of the views they stand in for', async () => {
    const onBack = vi.fn();
    const { default: GoalDetail } = await import('../goals/GoalDetail');
    const { default: LearnPanel } = await import('../missions/LearnPanel');
    const { default: MissionBar } = await import('../missions/MissionBar');

    const goal = render(<GoalDetail goalId="goal-7" onBack={onBack} />);
    expect(screen.getByRole('heading', { name: 'Goal goal-7' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(onBack).toHaveBeenCalledTimes(1);
    goal.unmount();

    const hidden = render(<LearnPanel visible={false} />);
    expect(hidden.container).toBeEmptyDOMElement();
    hidden.unmount();
    expect(render(<MissionBar />).container).toBeEmptyDOMElement();
  });
});
