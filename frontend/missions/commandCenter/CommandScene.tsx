// The scene: the floor, the core with its beams, and one desk per stage with its runs as markers.
// Every animation changes the objects in the renderer's per-frame callbacks; no React state per frame.
import { Html } from '@react-three/drei';
import { type ThreeEvent, useFrame } from '@react-three/fiber';
import { createContext, type CSSProperties, memo, type ReactNode, type RefObject, useCallback, useContext, useMemo, useRef, useState } from 'react';
import { BufferAttribute, BufferGeometry, DoubleSide, type Mesh, type MeshStandardMaterial, type PointLight } from 'three';
import type { AgentRun } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import {
  beamLength,
  deskFacts,
  markerX,
  runStatusColor,
  safeColor,
  type SceneStage,
  screenStatus,
} from './commandCenterModel';

const labelBase: CSSProperties = {
  fontFamily: theme.fontMono,
  whiteSpace: 'nowrap',
  textShadow: '0 0 4px #000, 0 1px 2px #000',
  userSelect: 'none',
  pointerEvents: 'none',
};

/**
 * The page layer the labels are drawn in. A fixed layer of the view's own: the labels' default
 * container changes once the scene's pointer events connect, and a label mounted before that
 * would lose its text.
 */
export const LabelLayer = createContext<RefObject<HTMLDivElement | null> | null>(null);

/** A page element over the canvas at the projection of `position`, beneath the HUD. */
function SceneLabel({ position, style, children, testId }: { position: [number, number, number]; style: CSSProperties; children: ReactNode; testId?: string }) {
  const layer = useContext(LabelLayer);
  return (
    <Html position={position} center zIndexRange={[0, 0]} pointerEvents="none" style={{ pointerEvents: 'none' }} {...(layer ? { portal: layer as RefObject<HTMLElement> } : {})}>
      <div data-testid={testId} style={{ ...labelBase, ...style }}>
        {children}
      </div>
    </Html>
  );
}

export function CommandFloor() {
  const accent = useMemo(() => safeColor(theme.accent), []);
  const lines = useMemo(() => safeColor(theme.border), []);
  return (
    <group>
      <gridHelper args={[100, 50, accent, lines]} />
      <mesh rotation={[-Math.PI / 2, 0, 0]} position={[0, -0.01, 0]} receiveShadow>
        <planeGeometry args={[100, 100]} />
        <meshStandardMaterial color="#050508" transparent opacity={0.8} />
      </mesh>
    </group>
  );
}

function CoreBeam({ stage }: { stage: SceneStage }) {
  const length = beamLength(stage);
  const color = useMemo(() => safeColor(stage.color), [stage.color]);
  return (
    <group position={[stage.x / 2, 0.08, stage.z / 2]} rotation={[0, -Math.atan2(stage.z, stage.x), 0]}>
      <mesh rotation={[0, 0, Math.PI / 2]}>
        <cylinderGeometry args={[0.02, 0.02, length, 4]} />
        <meshBasicMaterial color={color} transparent opacity={0.12} />
      </mesh>
    </group>
  );
}

export function CoreHub({ stages }: { stages: readonly SceneStage[] }) {
  const crystal = useRef<Mesh>(null);
  const accent = useMemo(() => safeColor(theme.accent), []);
  useFrame(({ clock }) => {
    const t = clock.elapsedTime;
    if (!crystal.current) return;
    crystal.current.rotation.y = t * 0.4;
    crystal.current.rotation.x = Math.sin(t * 0.25) * 0.15;
  });
  return (
    <group>
      <mesh rotation={[-Math.PI / 2, 0, 0]} position={[0, 0.1, 0]}>
        <circleGeometry args={[2.8, 6]} />
        <meshStandardMaterial color="#0a0a14" metalness={0.9} roughness={0.1} />
      </mesh>
      <mesh rotation={[-Math.PI / 2, 0, 0]} position={[0, 0.12, 0]}>
        <ringGeometry args={[2.6, 2.8, 6]} />
        <meshStandardMaterial color={theme.accent} emissive={theme.accent} emissiveIntensity={0.8} transparent opacity={0.5} />
      </mesh>
      <mesh ref={crystal} position={[0, 2.5, 0]}>
        <octahedronGeometry args={[1.2]} />
        <meshStandardMaterial color={theme.accent} emissive={theme.accent} emissiveIntensity={1.5} transparent opacity={0.6} wireframe />
      </mesh>
      <mesh position={[0, 2.5, 0]}>
        <octahedronGeometry args={[0.35]} />
        <meshStandardMaterial color={theme.accent} emissive={theme.accent} emissiveIntensity={2.5} />
      </mesh>
      <SceneLabel position={[0, 4, 0]} style={{ fontSize: 10, fontWeight: 700, color: theme.text, letterSpacing: '0.15em' }}>
        KESTRUNE_CORE
      </SceneLabel>
      <pointLight position={[0, 3.5, 0]} color={accent} intensity={3} distance={15} />
      {stages.map((stage) => (
        <CoreBeam key={stage.key} stage={stage} />
      ))}
    </group>
  );
}

function ReviewBeacon() {
  const sphere = useRef<Mesh>(null);
  useFrame(({ clock }) => {
    sphere.current?.scale.setScalar(1 + Math.sin(clock.elapsedTime * 4) * 0.3);
  });
  return (
    <mesh ref={sphere} position={[1.95, 3.3, -1.45]}>
      <sphereGeometry args={[0.15, 8, 8]} />
      <meshStandardMaterial color={theme.warn} emissive={theme.warn} emissiveIntensity={3} transparent opacity={0.9} />
    </mesh>
  );
}

function randomCloud(count: number): Float32Array {
  const positions = new Float32Array(count * 3);
  for (let point = 0; point < count; point++) {
    positions[point * 3] = Math.random() * 3.5 - 1.75;
    positions[point * 3 + 1] = 0.5 + Math.random() * 3;
    positions[point * 3 + 2] = Math.random() * 2.5 - 1.25;
  }
  return positions;
}

function StageParticles({ color, busy }: { color: string; busy: boolean }) {
  const count = busy ? 40 : 12;
  // A new cloud whenever the desk turns busy or idle; its buffer is reused for every move.
  const geometry = useMemo(() => {
    const cloud = new BufferGeometry();
    cloud.setAttribute('position', new BufferAttribute(randomCloud(count), 3));
    return cloud;
  }, [count]);
  const frames = useRef(0);
  const pointColor = useMemo(() => safeColor(color), [color]);
  useFrame(() => {
    frames.current += 1;
    if (frames.current % (busy ? 2 : 4) !== 0) return;
    const attribute = geometry.getAttribute('position') as BufferAttribute;
    const positions = attribute.array as Float32Array;
    const rise = busy ? 0.06 : 0.02;
    for (let y = 1; y < positions.length; y += 3) {
      const height = (positions[y] ?? 0) + rise;
      positions[y] = height > 3.5 ? 0.5 : height;
    }
    attribute.needsUpdate = true;
  });
  return (
    <points geometry={geometry}>
      <pointsMaterial color={pointColor} size={busy ? 0.04 : 0.025} sizeAttenuation transparent opacity={busy ? 0.7 : 0.3} />
    </points>
  );
}

function AgentMarker({ run, x }: { run: AgentRun; x: number }) {
  const running = run.status === 'running';
  const statusText = runStatusColor(run.status);
  const color = useMemo(() => safeColor(statusText), [statusText]);
  const body = useRef<Mesh>(null);
  useFrame(({ clock }) => {
    // A marker whose run stops keeps its last pose.
    if (!running || !body.current) return;
    const t = clock.elapsedTime;
    body.current.rotation.y += 0.02;
    body.current.rotation.x = Math.sin(t * 2) * 0.3;
    body.current.position.y = Math.sin(t * 1.5 + x) * 0.15;
  });
  return (
    <group position={[x, 1.4, 0]}>
      <mesh ref={body}>
        <octahedronGeometry args={[0.3]} />
        <meshStandardMaterial color={statusText} emissive={statusText} emissiveIntensity={running ? 2.5 : 0.5} wireframe={!running} />
      </mesh>
      <SceneLabel position={[0, 0.6, 0]} style={{ fontSize: 8, fontWeight: 600, color: theme.text, textAlign: 'center' }} testId="agent-marker-label">
        <div>{run.adapter.toUpperCase()}</div>
        <div>{run.taskTitle.slice(0, 20).toUpperCase()}</div>
      </SceneLabel>
      <mesh rotation={[-Math.PI / 2, 0, 0]} position={[0, -0.35, 0]}>
        <ringGeometry args={[0.35, 0.4, 16]} />
        <meshBasicMaterial color={color} transparent opacity={running ? 0.6 : 0.2} />
      </mesh>
      {running ? <pointLight color={color} intensity={1.5} distance={3} /> : null}
    </group>
  );
}

const screenFrame = (() => {
  const geometry = new BufferGeometry();
  geometry.setAttribute(
    'position',
    new BufferAttribute(new Float32Array([-1.6, -0.85, 0.01, 1.6, -0.85, 0.01, 1.6, 0.85, 0.01, -1.6, 0.85, 0.01]), 3),
  );
  return geometry;
})();

const deskWidth = 4.5;
const deskDepth = 3.5;
const wallHeight = 3;
const wall = 0.06;

export interface StageDeskProps {
  stage: SceneStage;
  runs: readonly AgentRun[];
  selected: boolean;
  onSelect: (index: number) => void;
}

function StageDeskView({ stage, runs, selected, onSelect }: StageDeskProps) {
  const [hovered, setHovered] = useState(false);
  const facts = deskFacts(runs);
  const { busy, occupied, awaiting } = facts;
  const color = stage.color;
  const deskColor = useMemo(() => safeColor(color), [color]);
  const light = useRef<PointLight>(null);
  const screen = useRef<MeshStandardMaterial>(null);

  useFrame(({ clock }) => {
    const t = clock.elapsedTime;
    if (light.current) {
      light.current.intensity = busy ? 2 + Math.sin(t * 2) * 0.8 : occupied ? 1 : 0.3 + Math.sin(t * 0.5) * 0.1;
    }
    if (screen.current) {
      screen.current.opacity = busy ? 0.3 + Math.sin(t * 3) * 0.05 : 0.08 + Math.sin(t * 0.5) * 0.02;
    }
  });

  const over = useCallback((event: ThreeEvent<PointerEvent>) => {
    event.stopPropagation();
    setHovered(true);
    document.body.style.cursor = 'pointer';
  }, []);
  const out = useCallback(() => {
    setHovered(false);
    document.body.style.cursor = 'auto';
  }, []);
  const click = useCallback(
    (event: ThreeEvent<MouseEvent>) => {
      event.stopPropagation();
      onSelect(stage.index);
    },
    [onSelect, stage.index],
  );

  const wallGlow = selected ? 0.35 : hovered ? 0.25 : busy ? 0.2 : 0.02;
  return (
    <group position={[stage.x, 0, stage.z]} rotation={[0, stage.rotation, 0]} onPointerOver={over} onPointerOut={out} onClick={click}>
      <mesh position={[0, 0.04, 0]}>
        <boxGeometry args={[deskWidth, 0.08, deskDepth]} />
        <meshStandardMaterial color="#0a0a12" metalness={0.9} roughness={0.15} />
      </mesh>
      <mesh position={[0, 1.5, -1.72]}>
        <boxGeometry args={[deskWidth, wallHeight, wall]} />
        <meshStandardMaterial color="#0d0d16" metalness={0.8} roughness={0.3} emissive={color} emissiveIntensity={wallGlow} />
      </mesh>
      <mesh position={[0, 3, -1.72]}>
        <boxGeometry args={[deskWidth, 0.03, 0.08]} />
        <meshStandardMaterial color={color} emissive={color} emissiveIntensity={busy ? 3 : 0.5} transparent opacity={busy ? 0.9 : 0.3} />
      </mesh>
      {[-2.25, 2.25].map((x) => (
        <mesh key={`strip${x}`} position={[x, 1.5, -1.72]}>
          <boxGeometry args={[0.03, wallHeight, 0.08]} />
          <meshStandardMaterial color={color} emissive={color} emissiveIntensity={busy ? 2 : 0.3} transparent opacity={busy ? 0.7 : 0.2} />
        </mesh>
      ))}
      {[-2.22, 2.22].map((x) => (
        <mesh key={`side${x}`} position={[x, 1.25, -0.7]}>
          <boxGeometry args={[wall, 2.5, deskDepth * 0.6]} />
          <meshStandardMaterial color="#0d0d16" metalness={0.8} roughness={0.3} emissive={color} emissiveIntensity={busy ? 0.1 : 0.02} />
        </mesh>
      ))}
      <mesh position={[0, 1, 0.4]}>
        <boxGeometry args={[3.2, 0.08, 0.9]} />
        <meshStandardMaterial color="#101018" metalness={0.85} roughness={0.2} emissive={color} emissiveIntensity={busy ? 0.3 : 0.05} />
      </mesh>
      <mesh position={[0, 1.05, 0.4]}>
        <boxGeometry args={[3.2, 0.01, 0.02]} />
        <meshBasicMaterial color={deskColor} transparent opacity={busy ? 0.8 : 0.2} />
      </mesh>
      <group position={[0, 1.65, -1.65]}>
        <mesh position={[0, 0, -0.02]}>
          <planeGeometry args={[3.4, 1.8]} />
          <meshStandardMaterial color="#050508" metalness={0.9} roughness={0.2} />
        </mesh>
        <mesh>
          <planeGeometry args={[3.2, 1.7]} />
          <meshStandardMaterial ref={screen} color={color} emissive={color} emissiveIntensity={busy ? 1.5 : 0.3} transparent side={DoubleSide} opacity={0.1} />
        </mesh>
        <lineLoop geometry={screenFrame}>
          <lineBasicMaterial color={deskColor} transparent opacity={busy ? 0.6 : 0.2} />
        </lineLoop>
        <SceneLabel position={[0, 0.3, 0.01]} style={{ fontSize: 9, fontWeight: 700, color, letterSpacing: '0.15em' }}>
          {stage.label}
        </SceneLabel>
        <SceneLabel position={[0, -0.15, 0.01]} style={{ fontSize: 7, color: busy ? color : '#505060' }} testId={`desk-status-${stage.key}`}>
          {screenStatus(facts, runs.length)}
        </SceneLabel>
      </group>
      <SceneLabel position={[0, 3.5, -1.25]} style={{ fontSize: 12, fontWeight: 700, color, letterSpacing: '0.2em' }} testId={`desk-title-${stage.key}`}>
        {stage.label}
      </SceneLabel>
      {awaiting ? <ReviewBeacon /> : null}
      <StageParticles color={color} busy={busy} />
      {runs.map((run, position) => (
        <AgentMarker key={run.id} run={run} x={markerX(position, runs.length)} />
      ))}
      <pointLight ref={light} position={[0, 2, 0]} color={deskColor} distance={8} intensity={0.3} />
    </group>
  );
}

/** Re-rendered only when its stage, runs, selection or select action change. */
export const StageDesk = memo(StageDeskView);

