// Until their views are built, the modules the shell draws are placeholders that say so and load
// on demand like the real ones.
import { render, screen } from '@testing-library/react';
import type { ComponentType } from 'react';
import { describe, expect, it } from 'vitest';

type AnyComponent = ComponentType<Record<string, unknown>>;

const views: Array<[string, () => Promise<{ default: AnyComponent }>, string]> = [
  ['Security', () => import('../settings/Security'), 'Security'],
];

describe('placeholder views', () => {
  it.each(views)('%s says it comes later', async (_name, load, title) => {
    const { default: View } = await load();
    render(<View />);
    expect(screen.getByRole('heading', { name: title })).toBeInTheDocument();
    expect(screen.getByTestId('view-placeholder')).toHaveTextContent('comes in a later version');
    // The first import of a view with the Markdown renderer behind it is slow on a busy machine.
  }, 20000);
});
