import { dragRegionAttribute } from './hostContract';
import { theme } from './theme';

// The frame's own style block. Its keyframes take precedence over the stylesheet's of the same
// name while the frame is drawn. The type faces ship with the page (fonts.ts), so nothing here
// asks a font service for them.
export const frameCss = `
@keyframes pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.7; } }
@keyframes breathe { 0%, 100% { box-shadow: none; } 50% { box-shadow: 0 0 12px 2px rgba(108,99,255,0.3); } }
@keyframes modalIn {
  from { opacity: 0; transform: scale(0.97) translateY(4px); }
  to { opacity: 1; transform: scale(1) translateY(0); }
}
@keyframes missionSlideDown { from { opacity: 0; transform: translateY(-100%); } to { opacity: 1; transform: translateY(0); } }
@keyframes pulseGlow { 0%, 100% { opacity: 0.5; } 50% { opacity: 1; } }
@keyframes fadeIn { from { opacity: 0; } to { opacity: 1; } }
@keyframes cursor-blink { 0%, 100% { opacity: 1; } 50% { opacity: 0; } }
@keyframes text-fade { from { opacity: 0; transform: translateY(2px); } to { opacity: 1; transform: translateY(0); } }
@keyframes progress-pulse { 0%, 100% { opacity: 0.6; } 50% { opacity: 1; } }
*::-webkit-scrollbar { width: 6px; height: 6px; }
*::-webkit-scrollbar-track { background: transparent; }
*::-webkit-scrollbar-thumb { background: ${theme.border}; border-radius: 3px; }
*::-webkit-scrollbar-thumb:hover { background: ${theme.textDim}; }
[${dragRegionAttribute}] { -webkit-app-region: drag; app-region: drag; }
button, a, input, select, textarea { -webkit-app-region: no-drag; app-region: no-drag; }
`;
