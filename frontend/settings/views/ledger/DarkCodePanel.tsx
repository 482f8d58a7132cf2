// The "Dark Code" tab: how much of what agents wrote for the active project nobody has reviewed
// yet, by file, by agent and over the last 30 days.
import type { CSSProperties } from 'react';
import { adapterColor } from '../../../shell/displayHelpers';
import { theme } from '../../../shell/theme';
import { formatTokenCount } from './ledgerFormat';
import { LedgerEmptyBox, LedgerSection, LedgerSkeleton, ledgerEmptyText } from './LedgerPieces';

export interface DarkCodeRatio {
  ratio?: number;
  darkLines?: number;
  totalLines?: number;
}
export interface DarkCodeFileStat {
  filePath: string;
  darkLines: number;
  totalLines: number;
}
export interface DarkCodeAdapterStat {
  adapter: string;
  darkLines: number;
  totalLines: number;
  ratio: number;
}
export interface DarkCodeTrendPoint {
  date: string;
  ratio: number;
  darkLines: number;
}

export interface DarkCodeData {
  ratio: DarkCodeRatio | null;
  files: DarkCodeFileStat[];
  adapters: DarkCodeAdapterStat[];
  trend: DarkCodeTrendPoint[];
}

export const shownDarkFiles = 20;

/** Risk colour of a ratio; both bounds are strict. */
export function darkCodeColor(ratio: number): string {
  if (ratio > 0.7) return theme.error;
  if (ratio > 0.4) return theme.warn;
  return theme.success;
}

function percent(ratio: number): number {
  return Math.round(ratio * 100);
}

/** Most dark lines first; equal counts keep the answer's order. */
export function sortedDarkFiles(files: DarkCodeFileStat[]): DarkCodeFileStat[] {
  return [...files].sort((a, b) => b.darkLines - a.darkLines);
}

function ThinBar({ percentage, color }: { percentage: number; color: string }) {
  return (
    <div style={{ flex: 1, height: 4, background: theme.bgSubtle, borderRadius: 2, overflow: 'hidden' }}>
      <div style={{ width: `${percentage}%`, height: '100%', background: color }} />
    </div>
  );
}

const cell: CSSProperties = { fontFamily: theme.fontMono, fontSize: 11, textAlign: 'right', color: theme.textMuted };

export function DarkCodePanel({
  data,
  loading,
  hasProject,
}: {
  data: DarkCodeData;
  loading: boolean;
  hasProject: boolean;
}) {
  if (!hasProject) return <LedgerEmptyBox>Select a project to view dark code analysis.</LedgerEmptyBox>;
  if (loading) return <LedgerSkeleton />;
  const r = data.ratio?.ratio ?? 0;
  const dark = data.ratio?.darkLines ?? 0;
  const total = data.ratio?.totalLines ?? 0;
  const files = sortedDarkFiles(data.files);
  if (total === 0 && files.length === 0 && data.adapters.length === 0) {
    return (
      <LedgerEmptyBox testId="dark-code-empty">
        No dark code data yet. Complete some tasks to generate analysis.
      </LedgerEmptyBox>
    );
  }
  const color = darkCodeColor(r);
  const largestTrend = Math.max(1, ...data.trend.map((point) => point.darkLines));
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 16, alignItems: 'flex-start' }}>
      <div style={{ flex: '1 1 400px', minWidth: 400 }}>
        <LedgerSection title="Dark Code Ratio">
          <div style={{ display: 'flex', alignItems: 'center', gap: 20 }}>
            <div>
              <div
                data-testid="dark-code-ratio"
                style={{ fontFamily: theme.fontMono, fontSize: 48, fontWeight: 700, color }}
              >
                {percent(r)}%
              </div>
              <div style={ledgerEmptyText}>dark code</div>
            </div>
            <div style={{ flex: 1 }}>
              <div style={{ height: 8, background: theme.bgSubtle, borderRadius: 4, overflow: 'hidden' }}>
                <div
                  style={{
                    width: `${percent(r)}%`,
                    height: '100%',
                    background: color,
                    boxShadow: `0 0 8px ${color}80`,
                    transition: 'width 0.5s',
                  }}
                />
              </div>
              <div style={{ display: 'flex', justifyContent: 'space-between', marginTop: 6, ...ledgerEmptyText }}>
                <span>{formatTokenCount(dark)} dark lines</span>
                <span>{formatTokenCount(total)} total</span>
              </div>
            </div>
          </div>
        </LedgerSection>
        <LedgerSection title="Top Dark Files">
          {files.length === 0 ? (
            <div style={ledgerEmptyText}>No file-level data available.</div>
          ) : (
            <div>
              <div
                style={{
                  display: 'grid',
                  gridTemplateColumns: '1fr 80px 80px 100px',
                  gap: 8,
                  fontSize: 10,
                  color: theme.textDim,
                  marginBottom: 6,
                }}
              >
                <span>File</span>
                <span style={{ textAlign: 'right' }}>Dark</span>
                <span style={{ textAlign: 'right' }}>Total</span>
                <span>Ratio</span>
              </div>
              {files.slice(0, shownDarkFiles).map((file, index) => {
                const fileRatio = file.totalLines > 0 ? file.darkLines / file.totalLines : 0;
                const fileColor = darkCodeColor(fileRatio);
                return (
                  <div
                    key={`${file.filePath}-${index}`}
                    data-testid="dark-file-row"
                    style={{
                      display: 'grid',
                      gridTemplateColumns: '1fr 80px 80px 100px',
                      gap: 8,
                      alignItems: 'center',
                      padding: '3px 0',
                    }}
                  >
                    <span
                      title={file.filePath}
                      style={{
                        fontFamily: theme.fontMono,
                        fontSize: 11,
                        color: theme.text,
                        whiteSpace: 'nowrap',
                        overflow: 'hidden',
                        textOverflow: 'ellipsis',
                      }}
                    >
                      {file.filePath}
                    </span>
                    <span style={cell}>{file.darkLines}</span>
                    <span style={cell}>{file.totalLines}</span>
                    <span style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
                      <ThinBar percentage={percent(fileRatio)} color={fileColor} />
                      <span data-testid="dark-file-ratio" style={{ ...cell, color: fileColor }}>
                        {percent(fileRatio)}%
                      </span>
                    </span>
                  </div>
                );
              })}
            </div>
          )}
        </LedgerSection>
      </div>
      <div style={{ flex: '1 1 350px', minWidth: 350 }}>
        <LedgerSection title="Dark Code by Adapter">
          {data.adapters.length === 0 ? (
            <div style={ledgerEmptyText}>No adapter breakdown available.</div>
          ) : (
            data.adapters.map((entry) => (
              <div
                key={entry.adapter}
                style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', padding: '4px 0' }}
              >
                <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, color: adapterColor(entry.adapter) }}>
                  <span style={{ width: 6, height: 6, borderRadius: 3, background: adapterColor(entry.adapter) }} />
                  {entry.adapter}
                </span>
                <span>
                  <span style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textDim }}>
                    {entry.darkLines} / {entry.totalLines} lines
                  </span>{' '}
                  <span style={{ fontWeight: 600, color: darkCodeColor(entry.ratio) }}>{percent(entry.ratio)}%</span>
                </span>
              </div>
            ))
          )}
        </LedgerSection>
        <LedgerSection title="Dark Code Trend (30 days)">
          {data.trend.length === 0 ? (
            <div style={ledgerEmptyText}>Not enough data for trend analysis. Check back after more tasks complete.</div>
          ) : (
            data.trend.map((point) => (
              <div
                key={point.date}
                data-testid="dark-trend-row"
                style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '2px 0' }}
              >
                <span style={{ minWidth: 70, fontFamily: theme.fontMono, fontSize: 11, color: theme.textMuted }}>
                  {point.date}
                </span>
                <ThinBar
                  percentage={Math.min(100, (point.darkLines / largestTrend) * 100)}
                  color={darkCodeColor(point.ratio)}
                />
                <span style={{ ...cell, color: darkCodeColor(point.ratio) }}>{percent(point.ratio)}%</span>
              </div>
            ))
          )}
        </LedgerSection>
      </div>
    </div>
  );
}
