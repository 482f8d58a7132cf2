// The greeting's keyframes. They carry no durations: each animated part of a drawing names its own.
export const greetingStyleId = 'kestrune-greeting-styles';

export const greetingKeyframes = `
@keyframes kestrune-bob { 0%, 100% { transform: translateY(0); } 50% { transform: translateY(-3px); } }
@keyframes kestrune-wave-slow { 0%, 100% { transform: translateX(0); } 50% { transform: translateX(-4px); } }
@keyframes kestrune-crane-arm { 0%, 100% { transform: rotate(-5deg); } 50% { transform: rotate(5deg); } }
@keyframes kestrune-glow-pulse { 0%, 100% { opacity: 0.35; } 50% { opacity: 0.7; } }
@keyframes kestrune-drift { 0% { transform: translateY(-4px); } 100% { transform: translateY(4px); } }
@keyframes kestrune-needle { 0%, 100% { transform: rotate(-20deg); } 50% { transform: rotate(20deg); } }
@keyframes kestrune-blink { 0%, 49% { opacity: 1; } 50%, 100% { opacity: 0; } }
@keyframes kestrune-radar-sweep { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
@keyframes kestrune-status-blink { 0%, 100% { opacity: 0.9; } 50% { opacity: 0.2; } }
@keyframes kestrune-glow-sun { 0%, 100% { opacity: 0.5; transform: scale(1); } 50% { opacity: 0.85; transform: scale(1.08); } }
@keyframes kestrune-twinkle { 0%, 100% { opacity: 0.2; } 50% { opacity: 0.8; } }
@keyframes kestrune-baton {
  0%, 100% { transform: rotate(-8deg); transform-origin: 90% 90%; }
  50% { transform: rotate(8deg); transform-origin: 90% 90%; }
}
@keyframes kestrune-dot-flow { 0% { opacity: 0.15; } 33% { opacity: 0.8; } 66% { opacity: 0.4; } 100% { opacity: 0.15; } }
@keyframes kestrune-node-pulse { 0%, 100% { opacity: 0.2; transform: scale(0.9); } 50% { opacity: 0.75; transform: scale(1.1); } }
@keyframes kestrune-fade-in { from { opacity: 0; transform: translateY(6px); } to { opacity: 1; transform: translateY(0); } }
@keyframes kestrune-moon-glow { 0%, 100% { opacity: 0.45; } 50% { opacity: 0.75; } }
`;

/** Adds the keyframes to the document's head once; later greetings find them there. */
export function ensureGreetingStyles(): void {
  if (typeof document === 'undefined' || document.getElementById(greetingStyleId)) return;
  const style = document.createElement('style');
  style.id = greetingStyleId;
  style.textContent = greetingKeyframes;
  document.head.appendChild(style);
}
