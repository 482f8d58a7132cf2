// The composer's first pills: automatic or manual model choice, the agent and model menus of the
// manual choice, and the mission mode menu, drawn on the page body so the bar never clips it.
import { type CSSProperties, type MouseEvent, useState } from 'react';
import { createPortal } from 'react-dom';
import { adapterColor } from '../../shell/displayHelpers';
import { useActiveRun, useMissionStore } from '../../shell/missionStore';
import type { MissionMode } from '../../shell/records/missionRecords';
import { theme } from '../../shell/theme';
import { AdapterBadge, missionModes, modeLook } from './missionDisplay';

export interface CatalogModel {
  id: string;
  name: string;
  description: string;
  tier: string;
}

export interface CatalogEntry {
  adapter: string;
  models: CatalogModel[];
}

export type ComposerMenu = 'adapter' | 'model' | 'mode' | 'project' | null;

export const pillStyle: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 4,
  padding: '3px 9px',
  borderRadius: 999,
  fontSize: 11,
  cursor: 'pointer',
  background: 'rgba(255,255,255,0.04)',
  border: `1px solid ${theme.border}`,
  color: theme.textDim,
  whiteSpace: 'nowrap',
};

export const menuStyle: CSSProperties = {
  position: 'absolute',
  top: 'calc(100% + 4px)',
  left: 0,
  zIndex: 20,
  background: theme.surface,
  border: `1px solid ${theme.border}`,
  borderRadius: 8,
  boxShadow: '0 12px 32px rgba(0,0,0,0.6)',
  padding: 4,
};

export const menuItemStyle = (highlighted: boolean): CSSProperties => ({
  display: 'block',
  width: '100%',
  textAlign: 'left',
  padding: '6px 10px',
  border: 'none',
  borderRadius: 6,
  background: highlighted ? theme.surfaceHover : 'transparent',
  color: theme.text,
  fontSize: 12,
  cursor: 'pointer',
});

const captionStyle: CSSProperties = {
  fontSize: 9,
  letterSpacing: 1,
  textTransform: 'uppercase',
  color: theme.textDim,
  padding: '6px 10px 2px',
};

const cloudPrefix = 'cloud:';
const withoutCloud = (id: string) => (id.startsWith(cloudPrefix) ? id.slice(cloudPrefix.length) : id);

export interface MissionAgentPickerProps {
  adapters: string[];
  catalog: CatalogEntry[];
  openMenu: ComposerMenu;
  onToggleMenu: (menu: ComposerMenu) => void;
  onCloseMenu: () => void;
}

export function MissionAgentPicker({ adapters, catalog, openMenu, onToggleMenu, onCloseMenu }: MissionAgentPickerProps) {
  const run = useActiveRun();
  const store = useMissionStore.getState;
  const [modeAnchor, setModeAnchor] = useState<{ top: number; left: number }>({ top: 0, left: 0 });

  const toggle = (menu: ComposerMenu) => (event: MouseEvent) => {
    event.stopPropagation();
    onToggleMenu(menu);
  };
  const choose = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
    onCloseMenu();
  };

  const classification = run.classification;
  const dimmed = classification !== null && classification.confidence < 0.5;
  const adapterTooltip =
    adapters.length === 1
      ? `Only ${run.adapter} is installed`
      : (classification?.reasoning ?? 'Select adapter');
  const chooseAdapter = adapters.length > 1;
  const models = catalog.find((entry) => entry.adapter === run.adapter)?.models ?? [];
  const modelName = run.model ? (models.find((model) => model.id === run.model)?.name ?? run.model) : 'Default model';
  const cloudIds = adapters.filter((id) => id.startsWith(cloudPrefix));
  const mode = modeLook(run.mode);

  return (
    <>
      <button
        type="button"
        style={
          run.autoModel
            ? { ...pillStyle, color: theme.accent, background: `${theme.accent}15`, border: `1px solid ${theme.accent}30` }
            : pillStyle
        }
        title={
          run.autoModel
            ? 'Auto Model ON: Kestrune automatically selects the best AI model based on your intent (e.g. Sonnet for code, Gemini for research). Click to switch to manual selection.'
            : 'Manual Mode: You choose the adapter and model. Click to enable auto-selection.'
        }
        onClick={() => store().setAutoModel(!run.autoModel)}
      >
        {run.autoModel ? 'Auto' : 'Manual'}
      </button>

      {!run.autoModel && (
        <span style={{ position: 'relative' }}>
          <button
            type="button"
            data-testid="mission-adapter-button"
            data-selected-adapter={run.adapter}
            title={adapterTooltip}
            style={{ ...pillStyle, padding: 2, background: 'transparent', border: 'none', cursor: chooseAdapter ? 'pointer' : 'default' }}
            onClick={chooseAdapter ? toggle('adapter') : undefined}
          >
            <AdapterBadge adapter={run.adapter} dimmed={dimmed} />
          </button>
          {openMenu === 'adapter' && (
            <div style={{ ...menuStyle, minWidth: 100 }}>
              {adapters.map((id) => (
                <button
                  key={id}
                  type="button"
                  data-testid={`mission-adapter-option-${id}`}
                  style={{ ...menuItemStyle(id === run.adapter), color: adapterColor(id) }}
                  onClick={choose(() => store().setAdapter(id))}
                >
                  {id}
                </button>
              ))}
            </div>
          )}
        </span>
      )}

      {!run.autoModel && (
        <span style={{ position: 'relative' }}>
          <button
            type="button"
            style={{ ...pillStyle, color: run.model ? theme.text : theme.textDim }}
            onClick={toggle('model')}
          >
            {modelName}
          </button>
          {openMenu === 'model' && (
            <div style={{ ...menuStyle, minWidth: 220, maxHeight: 340, overflowY: 'auto' }}>
              <button
                type="button"
                style={{ ...menuItemStyle(run.model === null), color: theme.textMuted }}
                onClick={choose(() => store().setModel(null))}
              >
                Default model
              </button>
              {cloudIds.length > 0 && (
                <>
                  <div style={captionStyle}>Cloud models</div>
                  {cloudIds.map((id) => (
                    <button
                      key={id}
                      type="button"
                      data-testid={`mission-model-${id}`}
                      style={menuItemStyle(id === run.adapter)}
                      onClick={choose(() => {
                        store().setAdapter(id);
                        store().setModel(null);
                      })}
                    >
                      {withoutCloud(id)}
                    </button>
                  ))}
                  <div style={captionStyle}>{`${withoutCloud(run.adapter)} models`}</div>
                </>
              )}
              {models.map((model) => (
                <button
                  key={model.id}
                  type="button"
                  title={model.description}
                  style={menuItemStyle(model.id === run.model)}
                  onClick={choose(() => store().setModel(model.id))}
                >
                  {model.name} <span style={{ fontSize: 10, color: theme.textDim }}>{model.tier}</span>
                </button>
              ))}
            </div>
          )}
        </span>
      )}

      <button
        type="button"
        data-testid="mission-mode-button"
        style={{ ...pillStyle, color: mode.color, background: mode.background }}
        onClick={(event) => {
          const box = event.currentTarget.getBoundingClientRect();
          setModeAnchor({ top: box.bottom + 4, left: box.left });
          toggle('mode')(event);
        }}
      >
        {mode.label} <span style={{ fontSize: 8 }}>▼</span>
      </button>
      {openMenu === 'mode' &&
        createPortal(
          <div
            style={{ ...menuStyle, position: 'fixed', top: modeAnchor.top, left: modeAnchor.left, zIndex: 9999, minWidth: 240 }}
            onClick={(event) => event.stopPropagation()}
          >
            {missionModes.map((id) => {
              const look = modeLook(id);
              return (
                <button
                  key={id}
                  type="button"
                  data-testid={`mission-mode-option-${id}`}
                  style={menuItemStyle(id === run.mode)}
                  onClick={choose(() => store().setMode(id as MissionMode))}
                >
                  <span style={{ color: look.color }}>
                    {look.label}
                    {id === run.mode ? ' ✓' : ''}
                  </span>
                  <div style={{ fontSize: 10, color: theme.textDim }}>{look.description}</div>
                </button>
              );
            })}
          </div>,
          document.body,
        )}
    </>
  );
}
